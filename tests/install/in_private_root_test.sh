#!/usr/bin/env bash
# in_private_root.sh against what it promises: the command's status comes
# back and what it writes under a folder made private stays in the namespace;
# where no namespace can be made (an unshare that refuses), or as a user other
# than root, the command is not run and the status is 77 with the reason.
# The folder made private is one of the test's own.
#
#   in_private_root_test.sh IN_PRIVATE_ROOT.SH
set -euo pipefail
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/private" "$work/refusing"
cat > "$work/refusing/unshare" <<'FAKE'
#!/bin/sh
echo "unshare: cannot change root filesystem propagation: Invalid argument" >&2
exit 1
FAKE
chmod +x "$work/refusing/unshare"

# PATH before the machine's | the command's status | status wanted | output wanted
# | whether the command ran
cases="
|0|0|private root: 1 paths written|yes
|3|3|private root: 1 paths written|yes
$work/refusing|0|77|skipped: no private mount namespace here: unshare: cannot change root|no
"
[[ $(id -u) == 0 ]] || cases="|0|77|skipped: a private mount namespace needs root|no"
while IFS='|' read -r path status want_status want_output ran; do
    [[ -n $want_status ]] || continue
    rm -f "$work/ran" "$work/private/written"
    got_status=0
    out=$(PATH=$path${path:+:}$PATH bash "$script" "$work/private" -- \
              sh -c 'touch "$1/ran" "$2/written"; exit "$3"' sh "$work" "$work/private" "$status" 2>&1) ||
        got_status=$?
    what="in_private_root.sh with PATH '$path', command status $status"
    [[ $got_status == "$want_status" ]] || fail "$what: status $got_status, want $want_status: $out"
    [[ $out == *"$want_output"* ]] || fail "$what: output '$out' lacks '$want_output'"
    [[ -e $work/private/written ]] && fail "$what: the command's file is outside the namespace"
    if [[ $ran == yes ]]; then [[ -e $work/ran ]] || fail "$what: the command did not run"
    else [[ ! -e $work/ran ]] || fail "$what: the command ran"; fi
done <<< "$cases"
echo "in_private_root: ok"
