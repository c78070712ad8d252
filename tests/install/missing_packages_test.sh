#!/usr/bin/env bash
# The Makefile's check for missing Debian packages against a dpkg-query that
# answers from a table: a package is there once dpkg has unpacked it, in
# whatever state of configuring; missing when unknown, removed with its
# configuration kept, or unpacked only in part.
#
#   missing_packages_test.sh MISSING_PACKAGES.SH
set -euo pipefail
check=$(realpath "$1")
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
# package | the states dpkg-query prints for it (one per architecture), or
# "unknown" | missing?
cases='
ok-installed|installed|
ok-unpacked|unpacked|
ok-half-configured|half-configured|
ok-triggers-pending|triggers-pending|
ok-triggers-awaited|triggers-awaited|
ok-two-architectures|config-files installed|
no-config-files|config-files|yes
no-half-installed|half-installed|yes
no-not-installed|not-installed|yes
no-unknown|unknown|yes
'
cat > "$fake/dpkg-query" <<FAKE
#!/usr/bin/env bash
# dpkg-query -W -f=FORMAT PACKAGE, answered from the test's table.
while IFS='|' read -r name states missing; do
    [[ \$name == "\${@: -1}" ]] || continue
    [[ \$states == unknown ]] && { echo "dpkg-query: no packages found matching \$name" >&2; exit 1; }
    printf '%s\n' \$states
    exit 0
done <<'TABLE'
$cases
TABLE
exit 1
FAKE
chmod +x "$fake/dpkg-query"

names=() want=()
while IFS='|' read -r name states missing; do
    [[ -n $name ]] || continue
    names+=("$name")
    [[ $missing == yes ]] && want+=("$name")
done <<< "$cases"
got=$(PATH=$fake:$PATH sh "$check" "${names[@]}" | tr '\n' ' ')
if [[ $got != "${want[*]} " ]]; then
    echo "FAIL: missing: '$got'; want '${want[*]} '" >&2
    exit 1
fi
echo "missing packages: ok (${#names[@]} states)"
