#!/usr/bin/env bash
# The Debian package as an administrator meets it: built with cpack, installed
# with dpkg -i, the command used from the PATH, its manual page and completion
# found, the Calc extension computing for a user who never started Calc, the
# Gnumeric plugin in Gnumeric's own folder, and then purged, leaving none of
# the files that dpkg -L listed. Root only, and only where /usr, /var and /etc
# are private to the test (in_private_root.sh, as ctest runs it): the install,
# the dpkg database and the triggers' writes stay in a mount namespace of the
# test's own, so the machine's packages, LibreOffice and Gnumeric never see
# them. It skips (77) elsewhere.
#
#   in_private_root.sh /usr /var /etc -- package_test.sh CPACK BUILD-DIR BUILD-ZANBOK DEMO.CSV HAVE-CALC
set -euo pipefail
cpack=$1 build=$2 built=$3 demo=$4 have_calc=$5
source "$(dirname "$0")/common.sh"
skip() { echo "skipped: $*"; exit 77; }

[[ $(id -u) == 0 ]] || skip "installing a package needs root"
command -v dpkg > /dev/null || skip "no dpkg on this machine"
for folder in /usr /var /etc; do
    [[ " ${ZANBOK_PRIVATE_ROOT:-} " == *" $folder "* ]] ||
        skip "$folder is not private to the test (run it through in_private_root.sh)"
done

work=$(mktemp -d)
chmod 755 "$work"
installed=
cleanup()
{
    if [[ -n $installed ]]; then dpkg --purge zanbok > /dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# dpkg again while another dpkg or apt holds its lock, for up to two minutes.
dpkg_retry()
{
    local try
    for try in $(seq 120); do
        if dpkg "$@" > "$work/dpkg.log" 2>&1; then return 0; fi
        grep -q 'lock' "$work/dpkg.log" || break
        sleep 1
    done
    cat "$work/dpkg.log" >&2
    return 1
}

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
deb=$(echo "$work"/package/zanbok_*.deb)
[[ -f $deb ]] || fail "cpack made no zanbok_*.deb: $(ls "$work/package")"

depends=$(dpkg-deb -f "$deb" Depends)
for need in libc6 libffi8 libstdc++6; do
    [[ ", $depends" == *", $need "* ]] || fail "Depends lacks $need: $depends"
done
[[ $depends != *libreoffice* && $depends != *uno* ]] || fail "Depends names LibreOffice: $depends"
[[ $(dpkg-deb -f "$deb" Suggests) == *libreoffice-calc* ]] || fail "Suggests lacks libreoffice-calc"
dpkg-deb -x "$deb" "$work/unpacked"
python3 "$(dirname "$0")/copyright_check.py" "$work/unpacked/usr/share/doc/zanbok/copyright" \
    "$(dirname "$0")/../../LICENSE" || fail "the package's usr/share/doc/zanbok/copyright"
[[ $(dpkg-deb -f "$deb" Maintainer) == "$(sed -n 's/^Upstream-Contact: //p' \
      "$work/unpacked/usr/share/doc/zanbok/copyright")" ]] || fail "Maintainer and Upstream-Contact differ"

# A zanbok package the machine has would be replaced, in the namespace only;
# purged there, it is gone from the namespace's view of dpkg too.
installed=yes
dpkg_retry -i "$deb" || fail "dpkg -i $deb"
dpkg -L zanbok > "$work/files"

[[ $(env -i PATH=/usr/bin:/bin bash -c 'command -v zanbok') == /usr/bin/zanbok ]] ||
    fail "zanbok on the PATH is not /usr/bin/zanbok"
(cd "$work" && check_command zanbok "$built" "$demo")
[[ $(env -i PATH=/usr/bin:/bin man -w zanbok) == /usr/share/man/man1/zanbok.1.gz ]] ||
    fail "man -w zanbok: $(man -w zanbok 2>&1)"
env -i PATH=/usr/bin:/bin MANWIDTH=80 man zanbok 2> /dev/null | grep -q '^COMMANDS' ||
    fail "man zanbok shows no COMMANDS"
completion=/usr/share/bash-completion/completions/zanbok
[[ -f $completion ]] || fail "no $completion"
got=$(env -i PATH=/usr/bin:/bin bash -c 'source "$1"; COMP_WORDS=(zanbok ca); COMP_CWORD=1; _zanbok
                                          echo "${COMPREPLY[*]}"' - "$completion")
[[ $got == calc ]] || fail "the installed completion offers '$got' for 'zanbok ca'"

if [[ $have_calc == 1 ]]; then
    [[ -f /usr/lib/libreoffice/share/extensions/zanbok/description.xml ]] ||
        fail "the Calc extension is not in LibreOffice's folder of bundled extensions"
    if [[ -x /usr/lib/libreoffice/program/soffice ]]; then
        got=$(calc_results '')
        [[ $got == "$calc_expected" ]] ||
            fail "Calc with the installed package computed '$got', not '$calc_expected'"
    fi
fi

# The Gnumeric plugin, in Gnumeric's own plugin folder, where the build saw Gnumeric.
if command -v ssconvert > /dev/null; then
    version=$(ssconvert --version | sed -n "s/.*version '\([0-9.]*\)'.*/\1/p")
    [[ -f /usr/lib/gnumeric/$version/plugins/zanbok/plugin.xml ]] ||
        fail "the Gnumeric plugin is not in /usr/lib/gnumeric/$version/plugins/zanbok"
fi

dpkg_retry --purge zanbok || fail "dpkg --purge zanbok"
installed=
# Every file is gone; a folder stays only where another package owns it.
while IFS= read -r path; do
    if [[ -d $path && ! -L $path ]]; then
        [[ $path == / ]] || dpkg-query -S "$path" > /dev/null 2>&1 ||
            fail "dpkg --purge left the folder $path"
    elif [[ -e $path || -L $path ]]; then
        fail "dpkg --purge left $path"
    fi
done < "$work/files"
echo "debian package: ok ($(wc -l < "$work/files") paths installed and removed)"
