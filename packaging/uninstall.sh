#!/bin/sh
# Removes what `make install` put under a prefix, as its manifest lists it
# (one path a line, the manifest itself among them), and then the folders of
# ZANBOK's own (a path part named zanbok: lib/zanbok, share/doc/zanbok, the
# Calc extension's and the Gnumeric plugin's folders) that it leaves empty.
# Folders that other software shares (bin, share/man/man1) stay.
#
#   uninstall.sh MANIFEST DESTDIR PREFIX
#
# The manifest's paths are those under PREFIX, without DESTDIR (as cmake
# writes them); only folders below the prefix are taken for ZANBOK's,
# whatever the prefix itself is named.
set -eu
manifest=$1 destdir=${2%/} root=${2%/}${3%/}
[ -f "$manifest" ] || { echo "uninstall: no $manifest: nothing was installed there by make install" >&2; exit 1; }
removed=0
while IFS= read -r path || [ -n "$path" ]; do  # the last line has no newline
    [ -n "$path" ] || continue
    path=$destdir$path
    if [ -f "$path" ] || [ -L "$path" ]; then
        rm -f -- "$path"
        removed=$((removed + 1))
    fi
    folder=$(dirname -- "$path")
    while case "$folder/" in "$root"/*/zanbok/* | "$root"/zanbok/*) true ;; *) false ;; esac; do
        rmdir -- "$folder" 2>/dev/null || break
        folder=$(dirname -- "$folder")
    done
done < "$manifest"
rm -f -- "$manifest"
rmdir -- "$(dirname -- "$manifest")" 2>/dev/null || true
echo "uninstall: $removed files removed"
