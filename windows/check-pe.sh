#!/bin/sh
# Reads ZANBOK.DLL's export and import tables with objdump -p and checks them:
# exactly WEP at ordinal 1 and DLLFUNCTIONDIRECTORY at 2, by name; the nine host
# operations from QPW.EXE by ordinal only; LocalInit and UnlockSegment by name
# from KERNEL.DLL; otherwise only system DLLs.
#
#   check-pe.sh OBJDUMP ZANBOK.DLL
set -u
objdump=$1
dll=$2
table=$(mktemp) || exit 1
trap 'rm -f "$table"' EXIT
if ! "$objdump" -p "$dll" >"$table"; then
    echo "cannot read $dll"
    exit 1
fi

passed=0
failed=0
expect() { # what got want
    if [ "$2" = "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED %s\n  got:  %s\n  want: %s\n' "$1" "$2" "$3"
    fi
}

# "[Ordinal/Name Pointer] Table" lists "[index] name", the ordinal being the
# index plus the ordinal base.
base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\)$/\1/p' "$table")
exports=$(awk -v base="$base" '
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && NF == 0 { on = 0 }
    on { gsub(/[][]/, " "); print $1 + base, $2 }' "$table" | sort -n | tr '\n' ' ')
addresses=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-f]*\)$/\1/p' "$table" | head -n 1)
expect "exports by name and ordinal" "$exports" "1 WEP 2 DLLFUNCTIONDIRECTORY "
expect "export address table entries" "$addresses" "00000002"

# Each export leads to its function's code: image base plus the export's RVA
# is the address of a text symbol of that name.
image_base=$(sed -n 's/^ImageBase[[:space:]]*\([0-9a-f]*\)$/\1/p' "$table")
nm=$(printf '%s\n' "$objdump" | sed 's/objdump$/nm/')
for name in WEP DLLFUNCTIONDIRECTORY; do
    index=$(awk -v name="$name" '
        /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
        on && NF == 0 { on = 0 }
        on { gsub(/[][]/, " "); if ($2 == name) print $1 }' "$table")
    rva=$(awk -v index_="$index" '
        /^Export Address Table -- / { on = 1; next }
        on && NF == 0 { on = 0 }
        on { gsub(/[][]/, " "); if ($1 == index_) print $4 }' "$table")
    at=$(printf '%016x' $((0x$image_base + 0x${rva:-0})))
    symbol=$("$nm" "$dll" | awk -v name="$name" '$3 == name { print $1, $2 }')
    expect "$name leads to its code" "$at T" "$symbol"
done

# Import members per DLL: "name" when by name, "#ordinal" when by ordinal.
members() {
    awk -v dll="$1" '
        /DLL Name:/ { on = (tolower($3) == tolower(dll)); next }
        on && /vma:/ { next }
        on && NF == 0 { on = 0 }
        on && $3 == "<none>" { print "#" $2; next }
        on { print $3 }' "$table" |
        while read -r m; do
            case $m in
            \#*) printf '#%d\n' "0x${m#\#}" ;;
            *) printf '%s\n' "$m" ;;
            esac
        done | sort | tr '\n' ' '
}
dlls=$(sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' "$table" | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
expect "imported DLLs" "$dlls" "KERNEL.DLL KERNEL32.DLL MSVCRT.DLL QPW.EXE "
expect "from KERNEL.DLL, by name" "$(members KERNEL.DLL)" "LocalInit UnlockSegment "
expect "from QPW.EXE, by ordinal" "$(members QPW.EXE)" "#223 #225 #226 #227 #230 #231 #234 #235 #237 "

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
