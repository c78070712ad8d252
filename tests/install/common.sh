# Shared by the install and package tests: checks of an installed zanbok, and
# a headless Calc that reads the installed extension on a fresh profile.

fail() { echo "FAIL: $*" >&2; exit 1; }

# What a user runs, with nothing of the build's environment: the command's
# list, an eval and the demo sheet, compared with the build's own command.
# Usage: check_command INSTALLED-ZANBOK BUILD-ZANBOK DEMO.CSV
check_command()
{
    local zanbok=$1 built=$2 demo=$3 out
    run() { env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@"; }
    out=$(run "$zanbok" list) || fail "$zanbok list: status $?"
    [[ $(grep -c '^ *[0-9]' <<< "$out") == 18 && $out == *TRUNCATE*CENTER* ]] ||
        fail "$zanbok list printed: $out"
    out=$(run "$zanbok" eval 'TRUNCATE(1.15, 2)') || fail "$zanbok eval: status $?"
    [[ $out == 1.1400000000000001 ]] || fail "$zanbok eval printed '$out'"
    run "$zanbok" calc --format csv "$demo" > "$work/installed.csv" || fail "$zanbok calc: status $?"
    "$built" calc --format csv "$demo" > "$work/built.csv"
    cmp -s "$work/installed.csv" "$work/built.csv" ||
        fail "$zanbok calc of the demo differs from the build's: $(diff "$work/installed.csv" "$work/built.csv")"
}

# Calc converts a sheet of ZANBOK formulas to CSV with a profile never used
# before; prints the CSV. BUNDLED: the folder of bundled extensions to read
# instead of LibreOffice's own (empty: LibreOffice's own). soffice runs as
# as_nobody.sh says (as root, an unprivileged user), in a home of its own that
# holds the sheet, the profile and a copy of BUNDLED.
# Usage: calc_results BUNDLED
as_nobody=$(dirname "${BASH_SOURCE[0]}")/../../adapters/libreoffice/scripts/as_nobody.sh
calc_results()
{
    local bundled=$1 dir status
    dir=$(sh "$as_nobody" home)
    cat > "$dir/sheet.fods" <<'FODS'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Sheet1"><table:table-row>
<table:table-cell office:value-type="float" office:value="37"/>
<table:table-cell table:formula="of:=ORG.ZANBOK.CALC.ZANBOK.C2F([.A1])"/>
<table:table-cell table:formula="of:=ORG.ZANBOK.CALC.ZANBOK.RADIX(-1;16)"/>
<table:table-cell table:formula="of:=ORG.ZANBOK.CALC.ZANBOK.TRUNCATE(1.15;2)"/>
</table:table-row></table:table></office:spreadsheet></office:body></office:document>
FODS
    local -a args=(/usr/lib/libreoffice/program/soffice "-env:UserInstallation=file://$dir/profile")
    if [[ -n $bundled ]]; then
        cp -R "$bundled" "$dir/extensions"
        args+=("-env:BUNDLED_EXTENSIONS=file://$dir/extensions")
    fi
    args+=(--headless --convert-to csv --outdir "$dir" "$dir/sheet.fods")
    # soffice and all it starts in a process group of their own, ended after
    # two minutes whatever happens; the watchdog ends with soffice. Neither
    # keeps the caller's other files open (a lock held on fd 9).
    setsid sh "$as_nobody" run "$dir" "${args[@]}" > "$dir/soffice.log" 2>&1 9>&- &
    local office=$!
    { timeout 120 tail -s 0.1 --pid="$office" -f /dev/null || kill -KILL -- -"$office"; } \
        > /dev/null 2>&1 9>&- &
    local watchdog=$!
    wait "$office" && status=0 || status=$?
    wait "$watchdog" || true
    if [[ $status != 0 || ! -f $dir/sheet.csv ]]; then
        local log
        log=$(cat "$dir/soffice.log")
        rm -rf "$dir"
        fail "soffice --convert-to ended with $status: $log"
    fi
    cat "$dir/sheet.csv"
    rm -rf "$dir"
}

# The line Calc writes when the functions computed.
calc_expected='37,98.6,ffff,1.14'
