#!/bin/sh
# What the tests must leave as they found it, as one listing: every path under
# the dpkg database, LibreOffice's share folder, Gnumeric's folder and the
# folders that the links in LibreOffice's tree lead out to (/etc/libreoffice,
# /var/lib/libreoffice, /var/spool/libreoffice, where it keeps its settings
# and what is installed for all users), each folder named included, with its
# type, mode, owner, group, the time it was last written (a folder's changes
# when an entry is made or taken out) and link target, and the SHA-256 of
# every regular file's bytes. Access times, which reading changes, are left
# out. Two listings are equal when those folders are as they were.
#
#   machine_state.sh [FOLDER...]    (default: the folders above)
export TZ=UTC
libreoffice=/usr/lib/libreoffice
if [ $# -eq 0 ]; then
    # Each link leading out of LibreOffice's tree: the folder of LibreOffice's
    # own along its target (the path up to the first part named libreoffice),
    # or the target itself, whether it is there or not.
    set -- /var/lib/dpkg $libreoffice/share /usr/lib/gnumeric $(
        [ -d $libreoffice ] && find $libreoffice -type l -exec readlink -m {} + |
            grep -v "^$libreoffice/" |
            awk -F/ '{ p = ""; for (i = 2; i <= NF; i++) { p = p "/" $i; if ($i == "libreoffice") break }
                       print p }' | LC_ALL=C sort -u)
fi
for folder in "$@"; do
    if [ -e "$folder" ] || [ -L "$folder" ]; then
        find "$folder" -printf '%y %m %u %g %p -> %l, written %T+\n'
        find "$folder" -type f -print0 | xargs -0 -r sha256sum
    else
        echo "absent: $folder"
    fi
done | LC_ALL=C sort
