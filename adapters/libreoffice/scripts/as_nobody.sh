#!/bin/sh
# The user that soffice and unopkg run as for the tests, the demo and the
# benchmarks: as root, the unprivileged `nobody`, so that they can write
# nothing for all users (under /var/spool/libreoffice, /usr or /etc), only in
# their own home; otherwise ourselves. office.py and tests/install/common.sh
# both start LibreOffice through here.
#
#   as_nobody.sh home                          makes a new home for that user
#                                              in /tmp, owned by it; prints it
#   as_nobody.sh run HOME COMMAND [ARGUMENT...]  COMMAND as that user, in HOME,
#                                              with HOME as its home
set -eu
usage() { echo "usage: $0 home | run HOME COMMAND [ARGUMENT...]" >&2; exit 2; }
case ${1-} in
    home)
        [ $# -eq 1 ] || usage
        # In /tmp: the user may not reach a build tree under root's home.
        home=$(mktemp -d /tmp/zanbok-office-home.XXXXXX)
        chmod 755 "$home"
        if [ "$(id -u)" = 0 ]; then
            chown nobody: "$home"
        fi
        echo "$home" ;;
    run)
        [ $# -ge 3 ] || usage
        home=$2
        shift 2
        # Started in its home: it may not enter the caller's folder.
        cd "$home"
        if [ "$(id -u)" = 0 ]; then
            exec runuser -u nobody -- env HOME="$home" "$@"
        fi
        HOME=$home exec "$@" ;;
    *) usage ;;
esac
