#!/usr/bin/env bash
# Checks a release kit as an integrator receives it: check-kit.sh [TREE]
# (TREE: default dist/plclink-<version>-windows, beside TREE.zip). The layout; the
# checksums; one version everywhere; per binary a matching PDB and no DWARF,
# ASLR and NX (and high-entropy VA on x64); the export and import tables and
# the version resource of plclink.dll; hosts built the Visual Studio way
# (against plclink.lib) and the MinGW way (against libplclink.dll.a) that
# exchange under Wine with the kit's simulator, on both architectures.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
fail() { echo "check-kit: $*" >&2; exit 1; }
ok() { echo "check-kit: $*"; }
version=$(sed -nE 's/^project\(plclink VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
tree=${1:-dist/plclink-$version-windows}
[ -d "$tree" ] || fail "no kit $tree (make dist makes it)"
tree=$(cd "$tree" && pwd)
zip=$tree.zip
work=$repo/build/kit-check
mkdir -p "$work"

# ---- layout -------------------------------------------------------------
[ "$(basename "$tree")" = "plclink-$version-windows" ] || fail "the kit is named $(basename "$tree"), the version is $version"
[ -f "$zip" ] || fail "no $zip beside the tree"
expected="docs/CHANGELOG.md docs/MANIFEST.txt docs/README.md docs/SHA256SUMS
examples/host.c examples/plcsim.conf examples/plcsim-demo.conf examples/plcsim-hsl-drop.conf
include/plclink.h"
for arch in x86 x64; do
  expected+="
$arch/plclink.dll $arch/plclink.pdb $arch/plclink.lib $arch/libplclink.dll.a $arch/plclink.def
$arch/tools/plcmsg.exe $arch/tools/plcmsg.pdb $arch/simulator/X_UTW2.dll $arch/simulator/X_UTW2.pdb"
  # The parts this checkout has.
  [ -f tools/plctrace/CMakeLists.txt ] && expected+=" $arch/tools/plctrace.exe $arch/tools/plctrace.pdb"
  [ -f tap/CMakeLists.txt ] && expected+=" $arch/tap/X_UTW2.dll $arch/tap/X_UTW2.pdb"
done
if [ -f bindings/dotnet/PlcLink.cs ]; then
  expected+=" bindings/dotnet/PlcLink.cs bindings/dotnet/README.md"
fi
if [ -d bindings/python/plclink ]; then
  expected+=" bindings/python/pyproject.toml bindings/python/README.md"
  expected+=" $(git ls-files 'bindings/python/plclink/*.py' | tr '\n' ' ')"
fi
expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort)
found=$(cd "$tree" && find . -type f | sed 's|^\./||' | sort)
[ "$found" = "$expected" ] || fail "the layout differs (< expected, > found):
$(diff <(echo "$expected") <(echo "$found") || true)"
for arch in x86 x64; do
  [ ! -e "$tree/$arch/X_UTW2.dll" ] || fail "$arch/X_UTW2.dll stands beside plclink.dll"
done
in_zip=$(python3 -c 'import sys, zipfile; print("\n".join(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/")))' "$zip" |
  sed "s|^plclink-$version-windows/||" | sort)
[ "$in_zip" = "$(cd "$tree" && find . -type f | sed 's|^\./||' | sort)" ] || fail "the zip holds other files than the tree"
ok "layout as documented, the simulator apart from plclink.dll, the zip holds the tree"

# ---- checksums ----------------------------------------------------------
(cd "$tree" && sha256sum --quiet --strict -c docs/SHA256SUMS) || fail "SHA256SUMS does not verify"
listed=$(awk '{print $2}' "$tree/docs/SHA256SUMS" | sort)
[ "$listed" = "$(grep -vx docs/SHA256SUMS <<<"$found" | sort)" ] || fail "SHA256SUMS does not cover every file"
ok "SHA256SUMS verifies and covers every file"

# ---- one version --------------------------------------------------------
top=$(sed -nE 's/^## ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$tree/docs/CHANGELOG.md" | head -1)
[ "$top" = "$version" ] || fail "CHANGELOG.md's top entry is $top, the version $version"
grep -qx "version:   $version" "$tree/docs/MANIFEST.txt" || fail "MANIFEST.txt does not name version $version"
py=$tree/bindings/python/pyproject.toml
if [ -f "$py" ]; then
  said=$(sed -nE 's/^version *= *"([^"]*)".*/\1/p' "$py")
  [ "$said" = "$version" ] || fail "bindings/python/pyproject.toml has version $said, the kit $version"
fi
IFS=. read -r major minor patch <<<"$version"
for arch in x86 x64; do
  rc=$(x86_64-w64-mingw32-windres -i "$tree/$arch/plclink.dll" -O rc)
  grep -qE "FILEVERSION $major, *$minor, *$patch, *0\b" <<<"$rc" || fail "$arch/plclink.dll: FILEVERSION is not $major,$minor,$patch,0"
  grep -q "VALUE \"FileVersion\", \"$version\"" <<<"$rc" || fail "$arch/plclink.dll: FileVersion is not $version"
  grep -q "VALUE \"ProductVersion\", \"$version\"" <<<"$rc" || fail "$arch/plclink.dll: ProductVersion is not $version"
done

# ---- Wine ---------------------------------------------------------------
mkdir -p "$work"
prefix=$work/wineprefix
bash scripts/wine-prefix.sh "$prefix"
wine_run() { bash scripts/wine-run.sh "$prefix" "$@"; }
for arch in x86 x64; do
  for tool in plcmsg plctrace; do
    exe=$tree/$arch/tools/$tool.exe
    [ -f "$exe" ] || continue
    said=$(wine_run "$exe" --version </dev/null 2>&1 | tr -d '\r')
    [ "$said" = "$tool $version" ] || fail "$arch/tools/$tool.exe --version says \"$said\", not \"$tool $version\""
  done
done
ok "version $version in the kit's name, CHANGELOG.md, MANIFEST.txt, the version resources, --version and the Python package"

# ---- binaries: PDB, DWARF, ASLR, NX -------------------------------------
while IFS= read -r rel; do
  bin=$tree/$rel
  arch=${rel%%/*}
  pdb=${bin%.*}.pdb
  [ -f "$pdb" ] || fail "$rel has no PDB beside it"
  debug=$(llvm-readobj --coff-debug-directory "$bin")
  guid=$(sed -nE 's/.*PDBGUID: \((.*)\)/\1/p' <<<"$debug" | tr -d ' ')
  age=$(sed -nE 's/.*PDBAge: ([0-9]+)/\1/p' <<<"$debug")
  name=$(sed -nE 's/.*PDBFileName: (.*)/\1/p' <<<"$debug")
  [ "$name" = "$(basename "$pdb")" ] || fail "$rel names its PDB \"$name\", not $(basename "$pdb")"
  summary=$(llvm-pdbutil dump -summary "$pdb")
  pdb_guid=$(sed -nE 's/.*GUID: \{(.*)\}/\1/p' <<<"$summary" | tr -d '-')
  pdb_age=$(sed -nE 's/^ *Age: ([0-9]+)/\1/p' <<<"$summary")
  # The PE stores the GUID's first three fields little-endian.
  b=$guid
  as_pdb=${b:6:2}${b:4:2}${b:2:2}${b:0:2}${b:10:2}${b:8:2}${b:14:2}${b:12:2}${b:16:16}
  [ -n "$guid" ] && [ "$as_pdb" = "$pdb_guid" ] || fail "$rel: GUID $guid, its PDB has $pdb_guid"
  [ "$age" = "$pdb_age" ] || fail "$rel: age $age, its PDB has $pdb_age"
  ! llvm-readobj --sections "$bin" | grep -q 'Name: \.debug_' || fail "$rel carries DWARF sections"
  headers=$(llvm-readobj --file-headers "$bin")
  grep -q IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE <<<"$headers" || fail "$rel: no ASLR (dynamic base)"
  grep -q IMAGE_DLL_CHARACTERISTICS_NX_COMPAT <<<"$headers" || fail "$rel: no NX"
  if [ "$arch" = x64 ]; then
    grep -q IMAGE_DLL_CHARACTERISTICS_HIGH_ENTROPY_VA <<<"$headers" || fail "$rel: no high-entropy VA"
    grep -q 'IMAGE_FILE_MACHINE_AMD64' <<<"$headers" || fail "$rel is not x64"
  else
    grep -q 'IMAGE_FILE_MACHINE_I386' <<<"$headers" || fail "$rel is not x86"
  fi
  grep -q "IMAGE_SCN_MEM_EXECUTE" <<<"$(llvm-readobj --sections "$bin")" || fail "$rel: no code section"
  if grep -rqF "$repo" "$bin" "$pdb"; then fail "$rel or its PDB records the build folder $repo"; fi
done < <(cd "$tree" && find x86 x64 -type f \( -name '*.dll' -o -name '*.exe' \) | sort)
ok "every DLL and EXE: a PDB of the same GUID and age beside it, no DWARF, ASLR, NX, high-entropy VA on x64, no build folder"

bash scripts/check-dll-tables.sh i686-w64-mingw32-objdump i686-w64-mingw32-windres "$tree/x86/plclink.dll" x86
bash scripts/check-dll-tables.sh x86_64-w64-mingw32-objdump x86_64-w64-mingw32-windres "$tree/x64/plclink.dll" x64

# ---- hosts --------------------------------------------------------------
# Each runs from a folder of its own with the kit's plclink.dll and its
# simulator beside it, as an integrator would set it up.
run_host() { # run_host FOLDER ARCH EXE TEXT
  local dir=$1 arch=$2 exe=$3 expect=$4
  cp "$tree/$arch/plclink.dll" "$tree/$arch/simulator/X_UTW2.dll" "$dir/"
  cmake -DEMULATOR="$repo/scripts/wine-run.sh|$prefix" -DPROGRAM="$dir/$exe" -DARGS="HSL,0,254,0,0,0" \
    -DCONFIG="$tree/examples/plcsim.conf" -DEXIT=0 -DEXPECT="$expect" -P cmake/expect_run.cmake >"$dir/run.log" 2>&1 ||
    { cat "$dir/run.log" >&2; fail "$dir/$exe did not exchange"; }
}
for arch in x86 x64; do
  if [ $arch = x86 ]; then triple=i686; machine=(/machine:x86 /safeseh:no); else triple=x86_64; machine=(/machine:x64); fi
  dir=$work/msvc-$arch
  rm -rf "$dir" && mkdir -p "$dir"
  clang --target=$triple-pc-windows-msvc -D__USE_MINGW_ANSI_STDIO=0 -O2 -I"$tree/include" \
    -isystem /usr/$triple-w64-mingw32/include -c tests/kit/msvc_host.c -o "$dir/msvc_host.obj"
  lld-link /nologo /out:"$dir/msvc_host.exe" "$dir/msvc_host.obj" "$tree/$arch/plclink.lib" \
    /nodefaultlib /libpath:/usr/$triple-w64-mingw32/lib libkernel32.a libmsvcrt.a \
    /subsystem:console /entry:mainCRTStartup "${machine[@]}"
  imports=$(llvm-readobj --coff-imports "$dir/msvc_host.exe")
  dlls=$(sed -nE 's/^ *Name: (.*)/\1/p' <<<"$imports" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  [[ "$dlls" =~ ^(kernel32\.dll )?msvcrt\.dll\ plclink\.dll\ $ ]] ||
    fail "the MSVC-built host ($arch) imports from: $dlls (only msvcrt.dll, plclink.dll and kernel32.dll belong there)"
  grep -A40 'Name: plclink.dll' <<<"$imports" | grep -q 'Symbol: Get_Port ' ||
    fail "the MSVC-built host ($arch) does not import Get_Port by its plain name"
  run_host "$dir" $arch msvc_host.exe "msvc host: answer: 4 bytes: 66 06 00 2A&&msvc host: resends 0"

  dir=$work/mingw-$arch
  rm -rf "$dir" && mkdir -p "$dir"
  $triple-w64-mingw32-gcc -O2 -I"$tree/include" examples/host.c "$tree/$arch/libplclink.dll.a" -o "$dir/host.exe"
  run_host "$dir" $arch host.exe "answer: 4 bytes: 66 06 00 2A"
done
ok "hosts built the Visual Studio way (plclink.lib, no MinGW runtime) and the MinGW way (libplclink.dll.a) exchange under Wine, x86 and x64"
ok "$(basename "$tree") passed"
