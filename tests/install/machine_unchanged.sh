#!/bin/sh
# The folders machine_state.sh lists (the dpkg database, LibreOffice's and
# Gnumeric's) are as they were before the tests that install or run a
# spreadsheet ran: `before FILE` records them, `after FILE` compares and
# names what changed.
#
#   machine_unchanged.sh before|after FILE
set -eu
here=$(dirname "$0")
case $1 in
    before)
        sh "$here/machine_state.sh" > "$2"
        echo "recorded $(wc -l < "$2") paths and checksums" ;;
    after)
        [ -f "$2" ] || { echo "FAIL: no record $2 of before the tests"; exit 1; }
        if sh "$here/machine_state.sh" | diff "$2" - > "$2.diff"; then
            echo "unchanged: $(wc -l < "$2") paths and checksums"
        else
            echo "FAIL: the tests changed the machine (< before, > after):"
            head -n 40 "$2.diff"
            exit 1
        fi ;;
    *) echo "usage: $0 before|after FILE" >&2; exit 2 ;;
esac
