#!/usr/bin/env bash
# machine_state.sh against changes made one after the other in a private root
# (run through in_private_root.sh /usr /var /etc, as ctest does): each change
# a test must not make shows in the listing as a line of the path it changed;
# reading shows nowhere. Only the lines of the path the case touches count:
# another soffice that runs as root meanwhile writes in these folders too.
#
#   machine_state_test.sh MACHINE_STATE.SH
set -euo pipefail
state=$1
for folder in /usr /var /etc; do
    [[ " ${ZANBOK_PRIVATE_ROOT:-} " == *" $folder "* ]] ||
        { echo "FAIL: $folder is not private to the test (run it through in_private_root.sh)"; exit 1; }
done
spool=/var/spool/libreoffice/uno_packages  # a link of /usr/lib/libreoffice leads below it
conf=/etc/libreoffice/sofficerc
# Each change | the path it touches | whether that path's lines differ after it.
cases="
ls -laR $spool /etc/libreoffice; cat $conf; touch -a $spool $conf|$spool|same
ls -laR $spool /etc/libreoffice; cat $conf; touch -a $spool $conf|$conf|same
touch -m $spool|$spool|differs
mkdir $spool/cache/zanbok-new|$spool/cache/zanbok-new|differs
chmod 700 /var/spool/libreoffice|/var/spool/libreoffice|differs
chown nobody /etc/libreoffice|/etc/libreoffice|differs
echo >> $conf|$conf|differs
"
record=$(mktemp)
trap 'rm -f "$record" "$record.next"' EXIT
sh "$state" > "$record"
failures=0 count=0
while IFS='|' read -r change path want; do
    [[ -n $change ]] || continue
    bash -c "$change" > /dev/null
    sh "$state" > "$record.next"
    # The lines of the path: its entry, and its checksum if it is a file.
    lines=$(diff "$record" "$record.next" | awk -v p="$path" '
        /^[<>]/ && (index($0, " " p " -> ") || substr($0, length($0) - length(p) - 1) == "  " p)' || true)
    [[ -n $lines ]] && got=differs || got=same
    if [[ $got != "$want" ]]; then
        echo "FAIL: after '$change' the lines of $path are $got, not $want: $lines"
        failures=$((failures + 1))
    fi
    mv "$record.next" "$record"
    count=$((count + 1))
done <<< "$cases"
echo "machine state: $count changes, $failures failures"
[[ $failures == 0 ]]
