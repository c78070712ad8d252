#!/usr/bin/env bash
# cmake --install into a temporary prefix, the tree moved to another place (of
# another depth), and the command run from there: it must find its libraries
# and its module through run paths relative to itself, and nothing in the tree
# may point back at the build. With the Calc adapter built, Calc on a fresh
# profile computes the functions from the installed extension folder.
#
#   install_tree_test.sh CMAKE BUILD-DIR BUILD-ZANBOK DEMO.CSV HAVE-CALC
set -euo pipefail
cmake=$1 build=$2 built=$3 demo=$4 have_calc=$5
source "$(dirname "$0")/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/first" --strip > "$work/install.log" ||
    fail "cmake --install: $(cat "$work/install.log")"

expected=(bin/zanbok lib/zanbok/ZANBOK.so lib/zanbok/libKERNEL.so lib/zanbok/libQPW.so
          lib/zanbok/libzanbok_loader.so share/bash-completion/completions/zanbok
          share/man/man1/zanbok.1.gz share/doc/zanbok/README.md share/doc/zanbok/LICENSE
          share/doc/zanbok/docs/command.md share/doc/zanbok/docs/calc-sheet.png)
if [[ $have_calc == 1 ]]; then
    expected+=(share/zanbok/zanbok.oxt
               lib/libreoffice/share/extensions/zanbok/META-INF/manifest.xml
               lib/libreoffice/share/extensions/zanbok/libzanbok_calc.so
               lib/libreoffice/share/extensions/zanbok/ZANBOK.so
               lib/libreoffice/share/extensions/zanbok/LICENSE)
fi
for file in "${expected[@]}"; do
    [[ -f $work/first/$file ]] || fail "cmake --install put no $file"
done
# The manual page's FILES name the installed module, and the Calc extension
# where it is built, by their paths from the command's folder.
files=$(zcat "$work/first/share/man/man1/zanbok.1.gz" | sed -n '/^\.SH FILES$/,/^\.SH [^F]/p')
named=("lib/zanbok/ZANBOK.so")
[[ $have_calc == 1 ]] && named+=("share/zanbok/zanbok.oxt")
for file in "${named[@]}"; do
    path=$(printf '%s\n' "$files" | sed -n "s|^\\.I \\(.*/${file##*/}\\)\$|\\1|p")
    [[ -n $path && $(realpath -m "$work/first/bin/$path") == "$work/first/$file" ]] ||
        fail "the manual page's FILES give '${path}' for $file, which is not where it is installed"
done
# The licence with every part that can be taken on its own: the Debian
# copyright file beside the README, the Gnumeric plugin's folder.
python3 "$(dirname "$0")/copyright_check.py" "$work/first/share/doc/zanbok/copyright" \
    "$(dirname "$0")/../../LICENSE" || fail "share/doc/zanbok/copyright"
for plugin in "$work"/first/lib/gnumeric/*/plugins/zanbok; do
    [[ ! -d $plugin || -f $plugin/LICENSE ]] || fail "the Gnumeric plugin holds no LICENSE"
done

# No run path and no other string in an installed file names the build.
while IFS= read -r -d '' file; do
    if grep -qF "$build" "$file"; then
        fail "${file#"$work/first/"} names the build folder $build"
    fi
    if [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]]; then
        runpath=$(readelf -d "$file" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
        [[ -z $runpath || $runpath == '$ORIGIN'* ]] ||
            fail "${file#"$work/first/"} has the run path $runpath"
    fi
done < <(find "$work/first" -type f -print0)

# Moved one level deeper, run from there.
mkdir "$work/moved"
mv "$work/first" "$work/moved/tree"
tree=$work/moved/tree
for library in libzanbok_loader.so libQPW.so; do
    [[ $(ldd "$tree/bin/zanbok" | grep -F "$library =>") == *"=> $tree/bin/../lib/zanbok/$library "* ]] ||
        fail "the moved command does not load its own $library: $(ldd "$tree/bin/zanbok")"
done
[[ $(ldd "$tree/lib/zanbok/ZANBOK.so") == *"=> $tree/lib/zanbok/libKERNEL.so "* ]] ||
    fail "the moved module does not load its own stand-ins: $(ldd "$tree/lib/zanbok/ZANBOK.so")"
check_command "$tree/bin/zanbok" "$built" "$demo"

# Without its module the command says where it looked.
mv "$tree/lib/zanbok/ZANBOK.so" "$work/ZANBOK.so"
if out=$("$tree/bin/zanbok" list 2>&1); then fail "zanbok list without a module succeeded"; fi
[[ $out == *"$tree/lib/zanbok/ZANBOK.so"* ]] || fail "zanbok list without its module said: $out"
mv "$work/ZANBOK.so" "$tree/lib/zanbok/ZANBOK.so"

if [[ $have_calc == 1 ]]; then
    got=$(calc_results "$tree/lib/libreoffice/share/extensions")
    [[ $got == "$calc_expected" ]] ||
        fail "Calc with the installed extension computed '$got', not '$calc_expected'"
fi
echo "install tree: ok"
