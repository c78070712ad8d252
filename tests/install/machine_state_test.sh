#!/usr/bin/env bash
# machine_state.sh against changes made one after the other in a private root
# (run through in_private_root.sh /usr /var /etc, as ctest does): each change
# a test must not make shows in the listing, reading does not.
#
#   machine_state_test.sh MACHINE_STATE.SH
set -euo pipefail
state=$1
for folder in /usr /var /etc; do
    [[ " ${ZANBOK_PRIVATE_ROOT:-} " == *" $folder "* ]] ||
        { echo "FAIL: $folder is not private to the test (run it through in_private_root.sh)"; exit 1; }
done
spool=/var/spool/libreoffice/uno_packages/cache  # where a link of /usr/lib/libreoffice leads
# Each change, and whether the listing after it differs from the one before.
cases=(
    "ls -laR /var/spool/libreoffice /etc/libreoffice; cat /etc/libreoffice/sofficerc;
     touch -a $spool /etc/libreoffice/sofficerc:same"
    "touch -m $spool:differs"
    "mkdir $spool/zanbok-new:differs"
    "chmod 700 /var/spool/libreoffice:differs"
    "chown nobody /etc/libreoffice:differs"
    "echo >> /etc/libreoffice/sofficerc:differs"
)
record=$(mktemp)
trap 'rm -f "$record" "$record.next"' EXIT
sh "$state" > "$record"
failures=0
for case in "${cases[@]}"; do
    change=${case%:*} want=${case##*:}
    bash -c "$change" > /dev/null
    sh "$state" > "$record.next"
    cmp -s "$record" "$record.next" && got=same || got=differs
    if [[ $got != "$want" ]]; then
        echo "FAIL: after '$change' the listing is $got, not $want"
        failures=$((failures + 1))
    fi
    mv "$record.next" "$record"
done
echo "machine state: ${#cases[@]} changes, $failures failures"
[[ $failures == 0 ]]
