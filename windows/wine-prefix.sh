#!/bin/sh
# The Wine prefix of the test run, kept by a CTest fixture.
#   wine-prefix.sh up     a fresh prefix and one wineserver that stays up
#   wine-prefix.sh down   stop that wineserver
# WINEPREFIX, WINE64 and WINESERVER come from the test's environment. The
# server and the prefix's own services outlive this script, so none of them may
# hold the test's output open: CTest would wait for them.
set -eu
case "${1:-}" in
up)
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    log="$WINEPREFIX.log"
    if ! "$WINE64" wineboot.exe --init </dev/null >"$log" 2>&1; then
        cat "$log"
        echo "wineboot failed"
        exit 1
    fi
    echo "prefix $WINEPREFIX ready"
    ;;
down)
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
    echo "wineserver stopped"
    ;;
*)
    echo "usage: wine-prefix.sh up|down" >&2
    exit 2
    ;;
esac
