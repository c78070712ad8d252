#!/bin/sh
# What the tests must leave as they found it, as one listing: every path under
# the dpkg database, LibreOffice's share folder and Gnumeric's folder, with
# its type, mode, owner, group and link target, and the SHA-256 of every
# regular file's bytes. Two listings are equal when those folders are byte
# for byte the same (times aside).
#
#   machine_state.sh [FOLDER...]    (default: the three)
[ $# -gt 0 ] || set -- /var/lib/dpkg /usr/lib/libreoffice/share /usr/lib/gnumeric
for folder in "$@"; do
    if [ -e "$folder" ]; then
        find "$folder" -printf '%y %m %u %g %p -> %l\n'
        find "$folder" -type f -print0 | xargs -0 -r sha256sum
    else
        echo "absent: $folder"
    fi
done | LC_ALL=C sort
