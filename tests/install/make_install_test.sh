#!/usr/bin/env bash
# make install and make uninstall as a person runs them: into a prefix whose
# path holds a space, and through DESTDIR; the installed command works, make
# uninstall leaves no file behind, and as root make install builds nothing
# and writes nothing into the build folder (a build that is missing or out of
# date is refused with the advice to run make first).
#
#   make_install_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source_dir=$1 build=$2
source "$(dirname "$0")/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=
[[ $(id -u) == 0 ]] && root=1

install_and_remove()  # PREFIX DESTDIR
{
    local prefix=$1 destdir=$2 tree=$2$1 marker=$work/marker
    touch "$marker"
    local log_before
    log_before=$(stat -c %s.%Y "$build/.ninja_log" 2> /dev/null || echo none)
    make -s -C "$source_dir" install BUILD="$build" PREFIX="$prefix" DESTDIR="$destdir" \
        > "$work/install.log" 2>&1 || fail "make install PREFIX='$prefix': $(cat "$work/install.log")"
    [[ $("$tree/bin/zanbok" eval 'F2C(212)') == 100 ]] || fail "the installed zanbok in '$tree' does not run"
    if [[ -n $root ]]; then
        [[ $(stat -c %s.%Y "$build/.ninja_log" 2> /dev/null || echo none) == "$log_before" ]] ||
            fail "make install as root ran the build"
        # What an install or a build writes stands at the build folder's top
        # (install_manifest.txt, CMakeCache.txt, build.ninja); its folders
        # change under the tests that run meanwhile, so only files count.
        local written
        written=$(find "$build" -mindepth 1 -maxdepth 1 -newer "$marker" ! -type d)
        [[ -z $written ]] || fail "make install as root wrote into the build folder: $written"
    fi
    make -s -C "$source_dir" uninstall PREFIX="$prefix" DESTDIR="$destdir" > "$work/uninstall.log" 2>&1 ||
        fail "make uninstall PREFIX='$prefix': $(cat "$work/uninstall.log")"
    local left
    left=$(find "$tree" ! -type d -o -type d -name '*zanbok*')
    [[ -z $left ]] || fail "make uninstall left: $left"
}

install_and_remove "$work/with space/usr" ""
install_and_remove /usr/local "$work/stage dir"

if [[ -n $root ]]; then
    if out=$(make -s -C "$source_dir" install BUILD="$work/not-built" PREFIX="$work/none" 2>&1); then
        fail "make install as root with no build succeeded"
    fi
    [[ $out == *"run make first"* ]] || fail "make install as root with no build said: $out"
    [[ ! -e $work/none ]] || fail "make install as root with no build installed something"
fi
echo "make install: ok"
