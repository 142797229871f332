#!/usr/bin/env bash
# Checks the export and import tables and the version resource of a built
# plclink.dll:  check-dll-tables.sh OBJDUMP WINDRES DLL x86|x64
# The exports and their ordinals are a contract with every host ever built.
set -euo pipefail
objdump=$1 windres=$2 dll=$3 arch=$4
fail() { echo "check-dll-tables: $dll: $*" >&2; exit 1; }

dump=$("$objdump" -p "$dll")

expected_exports="1 Get_Ident
2 Open_Unite
3 Close_Unite
4 Get_Port
5 Free_Port
6 UNITO
7 UNITI
8 HPFS_Req
9 HPFS_Req2
10 HPFS_Req3
11 UNITObis
12 SetPLCTool
13 ShutDownPCNC
14 UNITI_2
15 UNITI_TIMEOUT
16 UNITO_TIMEOUT
17 UNITOL"

# "[   7] HPFS_Req" lines: index into the address table; the ordinal is the
# index plus the table's base (GNU ld writes base 1, lld base 0 with slot 0
# empty).
base=$(awk '/Export Address Table -- Ordinal Base/{print $NF; exit}' <<<"$dump")
[[ "$base" =~ ^[0-9]+$ ]] || fail "no ordinal base in the export table"
names=$(awk -v base="$base" '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^\s*$/{t=0} t{gsub(/[\[\]]/,""); print $1+base, $2}' <<<"$dump" | sort -n)
[ "$names" = "$expected_exports" ] || fail "exports differ:
$(diff <(echo "$expected_exports") <(echo "$names") || true)"

count=$(awk '/Export Address Table --/{t=1;next} t&&/^\s*$/{t=0} t' <<<"$dump" | wc -l)
[ "$count" -eq 17 ] || fail "$count entries in the export address table, expected 17"

rva() { awk -v o="$1" '/Export Address Table --/{t=1;next} t&&/^\s*$/{t=0} t{gsub(/[\[\]]/," "); if ($3+0==o) print $4}' <<<"$dump"; }
[ "$(rva 8)" = "$(rva 9)" ] || fail "HPFS_Req and HPFS_Req2 are not one entry"
[ "$(rva 8)" != "$(rva 10)" ] || fail "HPFS_Req3 shares the entry of HPFS_Req"

dlls=$(awk '/DLL Name:/{print $3}' <<<"$dump" | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll USER32.dll X_UTW2.dll msvcrt.dll " ] || fail "imports from: $dlls"

# The first column is the thunk: the ordinal flag in the top bit and the
# ordinal in the low 16 bits, in hex on both architectures.
driver=$(awk '/DLL Name: X_UTW2.dll/{t=1;getline;next} t&&/^\s*$/{t=0} t{print $1, $NF}' <<<"$dump" |
  while read -r thunk name; do echo "$((16#${thunk: -4})) $name"; done | sort -n)
expected_driver="1 <none>
2 <none>
4 <none>
5 <none>
6 <none>
7 <none>
8 <none>
9 <none>
14 <none>
15 <none>"
[ "$driver" = "$expected_driver" ] || fail "X_UTW2.dll imports differ (by ordinal only, 1 2 4 5 6 7 8 9 14 15):
$driver"

rc=$("$windres" -i "$dll" -O rc)
grep -q "VALUE \"FileDescription\", \".*($arch)\"" <<<"$rc" || fail "FileDescription does not name $arch"
grep -q 'VALUE "FileVersion"' <<<"$rc" || fail "no FileVersion"
grep -q 'VALUE "ProductVersion"' <<<"$rc" || fail "no ProductVersion"

echo "check-dll-tables: $dll ($arch): 17 exports at their ordinals, driver imported by ordinal only, no runtime DLLs"
