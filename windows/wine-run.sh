#!/bin/sh
# Runs a Windows test program under Wine 64 and judges it: it passes only when
# its exit status is 0 and its last line of output reads "N passed, 0 failed"
# with N above 0. Carriage returns are stripped from what it printed.
#
#   wine-run.sh [--stdin FILE] PROGRAM.EXE [ARGS...]
#
# WINE64 and WINEPREFIX come from the test's environment.
set -u
input=/dev/null
if [ "${1:-}" = "--stdin" ]; then
    input=$2
    shift 2
fi
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT

"$WINE64" "$@" <"$input" >"$out"
status=$?
tr -d '\r' <"$out" >"$out.txt" && mv "$out.txt" "$out"
cat "$out"

if [ "$status" -ne 0 ]; then
    echo "wine-run: $1 ended with status $status"
    exit 1
fi
last=$(awk 'NF { line = $0 } END { print line }' "$out")
passed=$(printf '%s\n' "$last" | sed -n 's/^\([0-9][0-9]*\) passed, 0 failed$/\1/p')
if [ -z "$passed" ] || [ "$passed" -eq 0 ]; then
    echo "wine-run: $1 did not close with 'N passed, 0 failed' (last line: '$last')"
    exit 1
fi
exit 0
