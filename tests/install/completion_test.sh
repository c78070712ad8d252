#!/usr/bin/env bash
# The bash completion, run as bash runs it on a Tab, against the command it
# completes: each case is the words typed so far and what must (or must not)
# be offered for the last one.
#
#   completion_test.sh ZANBOK.BASH ZANBOK EXAMPLES-DIR
set -euo pipefail
completion=$(realpath "$1") zanbok=$(realpath "$2") examples=$3
source "$completion"
cd "$examples"

# What _zanbok offers for the words; the last word is the one being completed.
offered()
{
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zanbok
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

failures=0
# words typed | offered, exactly ("=") or among others ("~"), or never ("!")
while IFS='|' read -r words how want; do
    read -ra typed <<< "$words"
    [[ $words == *' ' ]] && typed+=('')
    got=$(offered "$zanbok" "${typed[@]}")
    case $how in
        '=') ok=; [[ $got == "$want " ]] && ok=1 ;;
        '~') ok=1; for w in $want; do [[ " $got" == *" $w "* ]] || ok=; done ;;
        '!') ok=1; for w in $want; do [[ " $got" == *" $w "* ]] && ok=; done ;;
    esac
    if [[ -z $ok ]]; then
        echo "FAIL: zanbok $words<Tab> offered '$got'; want $how '$want'" >&2
        failures=$((failures + 1))
    fi
done <<'CASES'
 |~|calc eval list
ca|=|calc
--module x.so l|=|list
--|~|--help --module --version
calc --f|=|--format
calc --format |=|csv table
calc --format c|=|csv
calc --out dem|=|demo.csv
calc dem|=|demo.csv
list --|~|--help --module
list --|!|--format --out --sheet
eval --|~|--sheet --module
calc --overwrite-input dem|=|demo.csv
--module dem|=|demo.csv
eval --sheet dem|=|demo.csv
help |~|AUTHOR C2F MEDIAN CENTER
help c2f|=|C2F
help c2|=|C2F C2I
help --module x.so |=|
calc --separator |=|, ; tab
calc --separator t|=|tab
calc --width |=|
calc --width dem|=|
calc --max-memory dem|=|
calc --strict dem|=|demo.csv
CASES

# A file name that holds a newline is one name, as it is.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/two"$'\n'"lines.csv" "$scratch/other.csv"
cd "$scratch"
for typed in tw "'tw" 'tw\o'; do
    COMP_WORDS=("$zanbok" calc "$typed") COMP_CWORD=2 COMPREPLY=()
    _zanbok
    if [[ ${#COMPREPLY[@]} != 1 || ${COMPREPLY[0]} != "two"$'\n'"lines.csv" ]]; then
        echo "FAIL: zanbok calc $typed<Tab> offered ${#COMPREPLY[@]} names: $(declare -p COMPREPLY)" >&2
        failures=$((failures + 1))
    fi
done
[[ $failures == 0 ]] || exit 1
echo "bash completion: ok"
