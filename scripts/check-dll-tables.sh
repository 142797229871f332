#!/usr/bin/env bash
# Checks the export and import tables and the version resource of a built
# plclink.dll:  check-dll-tables.sh OBJDUMP WINDRES DLL x86|x64
# The exports and their ordinals are a contract with every host ever built.
set -euo pipefail
objdump=$1 windres=$2 dll=$3 arch=$4
fail() { echo "check-dll-tables: $dll: $*" >&2; exit 1; }

dump=$("$objdump" -p "$dll")

# "ORDINAL NAME" of every entry, from the one list of them.
entries=$(dirname "$0")/../common/entries.h
expected_exports=$(sed -n 's/^ *ENTRY(\([A-Za-z0-9_]*\), *\([0-9]*\),.*/\2 \1/p' "$entries" | sort -n)
expected_count=$(wc -l <<<"$expected_exports")
[ -n "$expected_exports" ] && [ "$(cut -d' ' -f1 <<<"$expected_exports")" = "$(seq "$expected_count")" ] ||
  fail "cannot read the entry list from $entries (ordinals 1 to N, one ENTRY line each)"

# "[   7] HPFS_Req" lines: index into the address table; the ordinal is the
# index plus the table's base (GNU ld writes base 1, lld base 0 with slot 0
# empty).
base=$(awk '/Export Address Table -- Ordinal Base/{print $NF; exit}' <<<"$dump")
[[ "$base" =~ ^[0-9]+$ ]] || fail "no ordinal base in the export table"
names=$(awk -v base="$base" '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^\s*$/{t=0} t{gsub(/[\[\]]/,""); print $1+base, $2}' <<<"$dump" | sort -n)
[ "$names" = "$expected_exports" ] || fail "exports differ:
$(diff <(echo "$expected_exports") <(echo "$names") || true)"

count=$(awk '/Export Address Table --/{t=1;next} t&&/^\s*$/{t=0} t' <<<"$dump" | wc -l)
[ "$count" -eq "$expected_count" ] || fail "$count entries in the export address table, expected $expected_count"

rva() { awk -v o="$1" '/Export Address Table --/{t=1;next} t&&/^\s*$/{t=0} t{gsub(/[\[\]]/," "); if ($3+0==o) print $4}' <<<"$dump"; }
# Names with one body in the list (HPFS_Req2 is HPFS_Req) share an address;
# names with bodies of their own do not.
bodies=$(sed -n 's/^ *ENTRY([A-Za-z0-9_]*, *\([0-9]*\), *\([A-Za-z0-9_]*\),.*/\1 \2/p' "$entries")
while read -r ordinal body; do
  while read -r other other_body; do
    [ "$other" -gt "$ordinal" ] || continue
    if [ "$body" = "$other_body" ]; then
      [ "$(rva "$ordinal")" = "$(rva "$other")" ] || fail "ordinals $ordinal and $other are not one entry ($body)"
    else
      [ "$(rva "$ordinal")" != "$(rva "$other")" ] || fail "ordinals $ordinal ($body) and $other ($other_body) share an entry"
    fi
  done <<<"$bodies"
done <<<"$bodies"

dlls=$(awk '/DLL Name:/{print $3}' <<<"$dump" | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll USER32.dll X_UTW2.dll msvcrt.dll " ] || fail "imports from: $dlls"

# The first column is the thunk: the ordinal flag in the top bit and the
# ordinal in the low 16 bits, in hex on both architectures.
driver=$(awk '/DLL Name: X_UTW2.dll/{t=1;getline;next} t&&/^\s*$/{t=0} t{print $1, $NF}' <<<"$dump" |
  while read -r thunk name; do echo "$((16#${thunk: -4})) $name"; done | sort -n)
# The driver's ordinals from its one list, each by ordinal alone.
expected_driver=$(sed -n 's/^ *X([A-Za-z_]*, *\([0-9]*\)).*/\1 <none>/p' "$(dirname "$0")/../driver/driver.h" | sort -n)
[ -n "$expected_driver" ] || fail "cannot read the driver's operations from driver/driver.h"
[ "$driver" = "$expected_driver" ] || fail "X_UTW2.dll imports differ (by ordinal only, $(cut -d' ' -f1 <<<"$expected_driver" | tr '\n' ' ')):
$driver"

rc=$("$windres" -i "$dll" -O rc)
grep -q "VALUE \"FileDescription\", \".*($arch)\"" <<<"$rc" || fail "FileDescription does not name $arch"
grep -q 'VALUE "FileVersion"' <<<"$rc" || fail "no FileVersion"
grep -q 'VALUE "ProductVersion"' <<<"$rc" || fail "no ProductVersion"

echo "check-dll-tables: $dll ($arch): $expected_count exports at their ordinals, driver imported by ordinal only, no runtime DLLs"
