#!/usr/bin/env bash
# Checks a release kit as an integrator receives it: check-kit.sh [TREE]
# (TREE: default dist/plclink-<version>-windows, beside TREE.zip). The layout
# (what cmake/kit.cmake lists, nothing else); the texts (every link and every
# file named leads into the kit, no repository path or command); the
# checksums; one version everywhere; the version resource of every binary;
# the notices against what each binary contains; per binary a matching PDB
# and no DWARF, ASLR and NX (and high-entropy VA on x64); the export and
# import tables of plclink.dll; the header as C for Visual Studio before and
# after _Static_assert; hosts built the Visual Studio way (against
# plclink.lib) and the MinGW way (against libplclink.dll.a, and against one
# made again from the .def by the README's command), and the README's try
# with the simulator and plcmsg, each exchanging under Wine, on both
# architectures.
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
# The zip's own checksum beside it, in sha256sum's format, naming the zip.
[ -f "$zip.sha256" ] || fail "no $(basename "$zip").sha256 beside the zip"
[[ "$(cat "$zip.sha256")" =~ ^[0-9a-f]{64}\ \ $(basename "$zip")$ ]] || fail "$(basename "$zip").sha256 is not one checksum of $(basename "$zip")"
(cd "$(dirname "$zip")" && sha256sum --quiet --strict -c "$(basename "$zip").sha256") || fail "$(basename "$zip").sha256 does not verify"
found=$(cd "$tree" && find . -type f | sed 's|^\./||' | sort)
# What every kit has, whatever else its parts add.
core="README.md LICENSE THIRD-PARTY-NOTICES.txt include/plclink.h
docs/index.md docs/tap.md docs/simulator.md docs/plcmsg.md docs/plctrace.md docs/CHANGELOG.md docs/MANIFEST.txt docs/SHA256SUMS
examples/host.c examples/plcsim.conf bindings/dotnet/PlcLink.cs bindings/dotnet/README.md bindings/python/README.md"
for arch in x86 x64; do
  core+="
$arch/plclink.dll $arch/plclink.pdb $arch/plclink.lib $arch/libplclink.dll.a $arch/plclink.def
$arch/tools/plcmsg.exe $arch/tools/plcmsg.pdb $arch/tools/plctrace.exe $arch/tools/plctrace.pdb
$arch/simulator/X_UTW2.dll $arch/simulator/X_UTW2.pdb $arch/tap/X_UTW2.dll $arch/tap/X_UTW2.pdb $arch/tap/plctap.exe $arch/tap/plctap.pdb"
done
missing=$(comm -23 <(tr ' ' '\n' <<<"$core" | sed '/^$/d' | sort) <(echo "$found"))
[ -z "$missing" ] || fail "the kit lacks: $missing"
# Exactly what the kit trees staged (cmake/kit.cmake's list), the packages
# and what dist.sh writes.
listed=$(cat build/kit32/kit-files.txt build/kit64/kit-files.txt | cut -f2 | sort -u)
extra=$(comm -13 <(echo "$listed") <(echo "$found") |
  grep -vxE 'docs/MANIFEST\.txt|docs/SHA256SUMS|packages/PlcLink\.[0-9.]+\.nupkg|packages/plclink-[0-9.]+-py3-none-win(32|_amd64)\.whl' || true)
[ -z "$extra" ] || fail "the kit holds files cmake/kit.cmake does not list: $extra"
absent=$(comm -23 <(echo "$listed") <(echo "$found"))
[ -z "$absent" ] || fail "files cmake/kit.cmake lists are not in the kit: $absent"
for arch in x86 x64; do
  [ ! -e "$tree/$arch/X_UTW2.dll" ] || fail "$arch/X_UTW2.dll stands beside plclink.dll"
done
in_zip=$(python3 -c 'import sys, zipfile; print("\n".join(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/")))' "$zip" |
  sed "s|^plclink-$version-windows/||" | sort)
[ "$in_zip" = "$found" ] || fail "the zip holds other files than the tree"
ok "layout: the README, the licence and the notices at the top, what cmake/kit.cmake lists and nothing else, the simulator apart from plclink.dll, the zip holds the tree, its checksum beside it verifies"

# ---- the .def files -----------------------------------------------------
# Their comments are read by whoever makes an import library of them: each
# must describe the names below it.
grep -qE '^ +[A-Za-z_]+@[0-9]+ +@[0-9]+' "$tree/x86/plclink.def" || fail "x86/plclink.def: the names carry no stdcall decoration"
grep -qE '^;.*-k\b' "$tree/x86/plclink.def" || fail "x86/plclink.def: the comment does not say that an import library needs -k"
! grep -qE '[A-Za-z_]@[0-9]' "$tree/x64/plclink.def" || fail "x64/plclink.def: a name carries a decoration"
! grep -qiE '^;.*(carry|carries) the 32-bit|^;.*-k\b' "$tree/x64/plclink.def" || fail "x64/plclink.def: the comment speaks of the 32-bit decoration its names lack"
grep -qiE '^;.*no decoration' "$tree/x64/plclink.def" || fail "x64/plclink.def: the comment does not say its names carry no decoration"
ok "x86/plclink.def: decorated names, and a comment that says -k; x64/plclink.def: plain names, and a comment that says so"

# ---- texts --------------------------------------------------------------
python3 tests/kit/check_kit_texts_test.py >"$work/texts-test.log" 2>&1 ||
  { cat "$work/texts-test.log" >&2; fail "the check of the kit's texts fails its own cases"; }
python3 tests/kit/pe_file_test.py >"$work/pe-file-test.log" 2>&1 ||
  { cat "$work/pe-file-test.log" >&2; fail "the PE checksum of scripts/pe_file.py fails its own cases"; }
python3 scripts/check-kit-texts.py "$tree" --repo "$repo" --version "$version" || fail "the kit's texts are not the kit's"
cmp -s LICENSE "$tree/LICENSE" || fail "LICENSE in the kit differs from the repository's"

# ---- checksums ----------------------------------------------------------
(cd "$tree" && sha256sum --quiet --strict -c docs/SHA256SUMS) || fail "SHA256SUMS does not verify"
summed=$(awk '{print $2}' "$tree/docs/SHA256SUMS" | sort)
[ "$summed" = "$(grep -vx docs/SHA256SUMS <<<"$found" | sort)" ] || fail "SHA256SUMS does not cover every file"
manifested=$(sed -nE 's/^  (x86|x64|any) +[0-9]+  (.*)$/\2/p' "$tree/docs/MANIFEST.txt" | sort)
[ "$manifested" = "$(grep -vxE 'docs/(MANIFEST.txt|SHA256SUMS)' <<<"$found" | sort)" ] || fail "MANIFEST.txt does not list every file"
# Only a signed kit is a release, and only a signed kit has its checksum file signed.
kind=$(sed -nE 's/^kind: +(.*)$/\1/p' "$tree/docs/MANIFEST.txt")
if grep -qE '^signed: +yes' "$tree/docs/MANIFEST.txt"; then
  [ -f "$zip.sha256.p7s" ] || fail "a signed kit without $(basename "$zip").sha256.p7s"
else
  [ "$kind" != release ] || fail "MANIFEST.txt calls an unsigned kit a release"
  ! grep -q "This kit is a release" "$tree/README.md" || fail "the README calls an unsigned kit a release"
  [ ! -e "$zip.sha256.p7s" ] || fail "an unsigned kit with a signature of its checksum file"
fi
[[ "$kind" =~ ^(release|development\ build,\ not\ a\ release)$ ]] || fail "MANIFEST.txt: kind \"$kind\""
for field in publisher contact source; do
  grep -qE "^$field: +[^ ]" "$tree/docs/MANIFEST.txt" || fail "MANIFEST.txt names no $field"
done
grep -qE "^source: +commit [0-9a-f]{40}" "$tree/docs/MANIFEST.txt" || fail "MANIFEST.txt names no commit as the source"
ok "SHA256SUMS verifies and covers every file, MANIFEST.txt lists every file, names the publisher, a contact and the commit, and calls the kit a release only when signed"

# ---- one version --------------------------------------------------------
top=$(sed -nE 's/^## ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$tree/docs/CHANGELOG.md" | head -1)
[ "$top" = "$version" ] || fail "CHANGELOG.md's top entry is $top, the version $version"
grep -qx "version:   $version" "$tree/docs/MANIFEST.txt" || fail "MANIFEST.txt does not name version $version"
py=$tree/bindings/python/pyproject.toml
if [ -f "$py" ]; then
  said=$(sed -nE 's/^version *= *"([^"]*)".*/\1/p' "$py")
  [ "$said" = "$version" ] || fail "bindings/python/pyproject.toml has version $said, the kit $version"
fi
# Every binary's version resource: the version, its own file name, the
# copyright of LICENSE, and a description that says what it is; the two
# X_UTW2.dll, which stand where the driver does, that they are not it.
IFS=. read -r major minor patch <<<"$version"
holder=$(sed -nE 's/^Copyright \(c\) (.*)$/\1/p' LICENSE)
[ -n "$holder" ] || fail "LICENSE has no \"Copyright (c) YEAR HOLDER\" line"
resources=0
while IFS= read -r rel; do
  arch=${rel%%/*}
  rc=$(x86_64-w64-mingw32-windres -i "$tree/$rel" -O rc 2>&1) || fail "$rel has no version resource: $rc"
  value() { sed -nE "s/^ *VALUE \"$1\", \"(.*)\"\r?$/\1/p" <<<"$rc"; }
  grep -qE "FILEVERSION $major, *$minor, *$patch, *0\b" <<<"$rc" || fail "$rel: FILEVERSION is not $major,$minor,$patch,0"
  grep -qE "PRODUCTVERSION $major, *$minor, *$patch, *0\b" <<<"$rc" || fail "$rel: PRODUCTVERSION is not $major,$minor,$patch,0"
  [ "$(value FileVersion)" = "$version" ] || fail "$rel: FileVersion is \"$(value FileVersion)\", not $version"
  [ "$(value ProductVersion)" = "$version" ] || fail "$rel: ProductVersion is \"$(value ProductVersion)\", not $version"
  [ "$(value OriginalFilename)" = "$(basename "$rel")" ] || fail "$rel: OriginalFilename is \"$(value OriginalFilename)\""
  [ "$(value LegalCopyright)" = "Copyright (c) $holder. MIT License." ] ||
    fail "$rel: LegalCopyright is \"$(value LegalCopyright)\", not that of LICENSE (Copyright (c) $holder. MIT License.)"
  what=$(value FileDescription)
  [[ "$what" == *" ($arch)" ]] || fail "$rel: FileDescription \"$what\" does not end with ($arch)"
  case $rel in
    */tap/X_UTW2.dll) pattern='^plclink tap: .*not the real driver' ;;
    */simulator/X_UTW2.dll) pattern='^plclink simulated driver: .*not the real driver' ;;
    */plclink.dll) pattern='^plclink PLC message link' ;;
    */tap/plctap.exe) pattern='^plctap: the plclink tap' ;;
    */tools/*.exe) pattern="^$(basename "$rel" .exe): the plclink " ;;
    *) fail "$rel: no description is expected of it" ;;
  esac
  [[ "$what" =~ $pattern ]] || fail "$rel: FileDescription \"$what\" does not say what it is ($pattern)"
  resources=$((resources + 1))
done < <(cd "$tree" && find x86 x64 -type f \( -name '*.dll' -o -name '*.exe' \) | sort)
[ "$resources" -ge 10 ] || fail "only $resources binaries in the kit"

# ---- notices ------------------------------------------------------------
python3 scripts/check-kit-notices.py "$tree" || fail "THIRD-PARTY-NOTICES.txt does not tell what the binaries contain"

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
ok "version $version in the kit's name, CHANGELOG.md, MANIFEST.txt, the version resources, --version and the Python package; every binary's resource names it and the copyright of LICENSE"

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
  # Each output is taken whole before it is searched: with pipefail, a grep -q
  # that stops at its first match can fail the pipe by the writer's SIGPIPE.
  sections=$(llvm-readobj --sections "$bin")
  ! grep -q 'Name: \.debug_' <<<"$sections" || fail "$rel carries DWARF sections"
  headers=$(llvm-readobj --file-headers "$bin")
  grep -q IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE <<<"$headers" || fail "$rel: no ASLR (dynamic base)"
  grep -q IMAGE_DLL_CHARACTERISTICS_NX_COMPAT <<<"$headers" || fail "$rel: no NX"
  if [ "$arch" = x64 ]; then
    grep -q IMAGE_DLL_CHARACTERISTICS_HIGH_ENTROPY_VA <<<"$headers" || fail "$rel: no high-entropy VA"
    grep -q 'IMAGE_FILE_MACHINE_AMD64' <<<"$headers" || fail "$rel is not x64"
  else
    grep -q 'IMAGE_FILE_MACHINE_I386' <<<"$headers" || fail "$rel is not x86"
  fi
  grep -q "IMAGE_SCN_MEM_EXECUTE" <<<"$sections" || fail "$rel: no code section"
  if grep -rqF "$repo" "$bin" "$pdb"; then fail "$rel or its PDB records the build folder $repo"; fi
  # Sources named in the PDB: from a checkout, or from C:\plclink\generated
  # for what the build generates; never from a build tree.
  sources=$(strings -a "$pdb" | grep -E '^[^" ]+\.(c|cc|cpp|h|hpp|inc)$' || true)
  in_tree=$(grep -E '(^|[/\\])build[/\\]' <<<"$sources" || true)
  [ -z "$in_tree" ] || fail "$(basename "$pdb") names sources by a build-tree path: $in_tree"
  # The PE checksum: set, and right for the bytes as shipped (signed or not).
  read -r stored computed < <(python3 scripts/pe_file.py checksum "$bin")
  [ "$stored" != 0x00000000 ] && [ "$stored" = "$computed" ] || fail "$rel: PE checksum $stored, its bytes give $computed"
done < <(cd "$tree" && find x86 x64 -type f \( -name '*.dll' -o -name '*.exe' \) | sort)
ok "every DLL and EXE: a PDB of the same GUID and age beside it, no DWARF, ASLR, NX, high-entropy VA on x64, no build folder, no source from a build tree, a PE checksum that fits"

bash scripts/check-dll-tables.sh i686-w64-mingw32-objdump i686-w64-mingw32-windres "$tree/x86/plclink.dll" x86
bash scripts/check-dll-tables.sh x86_64-w64-mingw32-objdump x86_64-w64-mingw32-windres "$tree/x64/plclink.dll" x64

# ---- the header as C for Visual Studio -------------------------------------
# Before 2019 16.8 (_MSC_VER 1928), and outside its C11 mode, Visual Studio's
# C compiler has no _Static_assert; the header then checks the record's
# layout with an array of negative size. Each way must compile cleanly, and
# each must refuse a false assertion.
hdr=$work/header
rm -rf "$hdr" && mkdir -p "$hdr"
printf '#include "plclink.h"\nint main(void) { return (int)sizeof(MessageRecord); }\n' >"$hdr/ok.c"
printf '#include "plclink.h"\nPLCLINK_STATIC_ASSERT(sizeof(MessageRecord) == 3, "false");\nint main(void) { return 0; }\n' >"$hdr/false.c"
while read -r msc std way; do
  flags=(--target=i686-pc-windows-msvc "-fms-compatibility-version=$msc" -I"$tree/include"
         -isystem /usr/i686-w64-mingw32/include -Wall -Wextra -Werror)
  [ "$std" = - ] || flags+=("-std=$std")
  case=" (_MSC_VER $msc, C ${std/-/default})"
  clang "${flags[@]}" -fsyntax-only "$hdr/ok.c" || fail "plclink.h does not compile as C for Visual Studio$case"
  expanded=$(clang "${flags[@]}" -E "$hdr/ok.c")
  grep -q "$way" <<<"$expanded" || fail "plclink.h does not take the $way way$case"
  if clang "${flags[@]}" -fsyntax-only "$hdr/false.c" 2>/dev/null; then fail "plclink.h accepts a false assertion$case"; fi
done <<'CASES'
19.20 - typedef char plclink_static_assert_
19.27 c11 typedef char plclink_static_assert_
19.28 c99 typedef char plclink_static_assert_
19.28 c11 _Static_assert(
CASES
ok "plclink.h compiles as C for Visual Studio with and without _Static_assert, and refuses a false assertion either way"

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
  plclink_imports=$(grep -A40 'Name: plclink.dll' <<<"$imports")
  grep -q 'Symbol: Get_Port ' <<<"$plclink_imports" ||
    fail "the MSVC-built host ($arch) does not import Get_Port by its plain name"
  run_host "$dir" $arch msvc_host.exe "msvc host: answer: 4 bytes: 66 06 00 2A&&msvc host: resends 0"
  # As the README says: without a driver of its architecture the host does
  # not start (Wine's status 53), and prints nothing.
  other=x64; [ $arch = x64 ] && other=x86
  for driver in none "$other"; do
    rm -f "$dir/X_UTW2.dll"
    [ "$driver" = none ] || cp "$tree/$other/simulator/X_UTW2.dll" "$dir/"
    status=0
    said=$(wine_run "$dir/msvc_host.exe" HSL,0,254,0,0,0 2>/dev/null </dev/null) || status=$?
    [ "$status" -eq 53 ] && [ -z "${said//$'\r'/}" ] ||
      fail "the $arch host with driver $driver: status $status, said \"$said\" (the README: it does not start, 53, nothing printed)"
  done

done
ok "hosts built the Visual Studio way (plclink.lib, no MinGW runtime) exchange under Wine, x86 and x64; without a driver of their architecture they do not start (53) and print nothing"

# ---- the README's commands ----------------------------------------------
# Run as the README gives them, word for word, in a folder where the kit is
# unpacked under its own name and the host's source is the kit's
# examples/host.c.
readme_blocks() { # the README's code blocks: "INFO<TAB>line<TAB>line..." one per line
  python3 - "$tree/README.md" <<'PY'
import re, sys
block = None
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    m = re.match(r"^```(\w*)\s*$", line)
    if m and block is None:
        block = [m.group(1) or "-"]
    elif m:
        print("\t".join(block))
        block = None
    elif block is not None:
        block.append(line)
PY
}
run_words() { # run_words FOLDER LINE: a compiler or dlltool line, without a shell
  local dir=$1 words
  read -ra words <<<"$2"
  [[ "${words[0]}" =~ ^(i686|x86_64)-w64-mingw32-(gcc|dlltool)$ ]] || fail "the README's line \"$2\" is not a MinGW-w64 command"
  (cd "$dir" && "${words[@]}") >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; fail "the README's \"$2\" failed"; }
}
fresh_folder() { # fresh_folder NAME: an empty folder with the kit unpacked in it, and host.c
  local dir=$work/readme-$1
  rm -rf "$dir" && mkdir -p "$dir"
  ln -s "$tree" "$dir/$(basename "$tree")"
  cp "$tree/examples/host.c" "$dir/host.c"
  echo "$dir"
}
unexported() { # unexported EXE ARCH: what EXE imports from plclink.dll that the kit's does not export
  comm -23 <(llvm-readobj --coff-imports "$1" | sed -n '/Name: plclink.dll/,/^}/s/^ *Symbol: \([^ ]*\).*/\1/p' | sort -u) \
    <(llvm-readobj --coff-exports "$tree/$2/plclink.dll" | sed -n 's/^ *Name: \(..*\)$/\1/p' | sort -u) | tr '\n' ' '
}
compiled=0 remade=0 tried=0 cl_lines=""
while IFS=$'\t' read -r -a block; do
  info=${block[0]}
  lines=("${block[@]:1}")
  if [[ "${lines[0]}" == "cl "* ]]; then
    # Visual Studio's lines: one per architecture, the same but for the
    # folder, each linking the plclink.lib of its own (the host built above
    # the Visual Studio way stands for them).
    [ "${#lines[@]}" -eq 2 ] || fail "the README's cl block has ${#lines[@]} lines, not one per architecture"
    for line in "${lines[@]}"; do
      [[ "$line" =~ ^cl\ .*\ (x86|x64)\\plclink\.lib$ ]] || fail "the README's \"$line\" does not link x86\\ or x64\\plclink.lib"
      cl_lines+="${BASH_REMATCH[1]} "
      [ "${line//x86\\/x64\\}" = "${lines[0]//x86\\/x64\\}" ] || fail "the README's cl lines differ in more than the architecture"
    done
  elif [ "$info" = bat ]; then
    # The try with the simulator and plcmsg, in a copy of the kit, with cmd.
    for arch in x64 x86; do
      copy=$work/readme-try-$arch
      rm -rf "$copy" && mkdir -p "$copy" && cp -a "$tree" "$copy/kit"
      for line in "${lines[@]}"; do printf '%s\r\n' "${line//x64\\/$arch\\}"; done >"$copy/kit/try.bat"
      out=$(cd "$copy/kit" && env -u PLCSIM_CONFIG -u PLCSIM_TRACE bash "$repo/scripts/wine-run.sh" "$prefix" cmd /c try.bat 2>&1 | tr -d '\r') ||
        { echo "$out" >&2; fail "the README's try with plcmsg ($arch) failed"; }
      grep -q "answer: .*66 06 00 2A" <<<"$out" || { echo "$out" >&2; fail "the README's try with plcmsg ($arch) got no answer 66 06 00 2A"; }
      tried=$((tried + 1))
    done
  elif [[ "${lines[0]}" == *-w64-mingw32-dlltool\ * ]]; then
    # An import library made again from the .def, and a host linked with it.
    arch=x64; [[ "${lines[0]}" == i686-* ]] && arch=x86
    dir=$(fresh_folder "def-$arch")
    for line in "${lines[@]}"; do run_words "$dir" "$line"; done
    [ -z "$(unexported "$dir/host.exe" $arch)" ] || fail "the host linked by the README's .def command ($arch) imports what plclink.dll does not export: $(unexported "$dir/host.exe" $arch)"
    run_host "$dir" $arch host.exe "answer: 4 bytes: 66 06 00 2A"
    if [ $arch = x86 ]; then
      # Without -k the host links, but imports names (SetPLCTool@4) the DLL
      # does not export, so Windows refuses to start it: the test above is
      # one of the command as given.
      [[ "${lines[0]}" == *" -k "* ]] || fail "the README's x86 dlltool command lacks -k"
      dir=$(fresh_folder "def-x86-without-k")
      for line in "${lines[@]}"; do run_words "$dir" "${line/ -k / }"; done
      [ -n "$(unexported "$dir/host.exe" x86)" ] || fail "a host linked with an x86 import library made without -k imports only exported names"
    fi
    remade=$((remade + 1))
  elif [[ "${lines[0]}" == *-w64-mingw32-gcc\ * ]]; then
    for line in "${lines[@]}"; do
      arch=x64; [[ "$line" == i686-* ]] && arch=x86
      dir=$(fresh_folder "mingw-$arch")
      run_words "$dir" "$line"
      run_host "$dir" $arch host.exe "answer: 4 bytes: 66 06 00 2A"
      compiled=$((compiled + 1))
    done
  fi
done < <(readme_blocks)
[ "$(tr ' ' '\n' <<<"$cl_lines" | sort | tr '\n' ' ')" = " x64 x86 " ] || fail "the README's cl lines are for \"$cl_lines\", not x86 and x64"
[ "$compiled" -eq 2 ] && [ "$remade" -eq 2 ] && [ "$tried" -eq 2 ] ||
  fail "the README gives $compiled MinGW compiles, $remade import libraries made from the .def and $tried tries with plcmsg (2 of each expected)"
ok "the README's commands: a cl line per architecture; hosts built with MinGW against libplclink.dll.a and against the import library made again from the .def (-k, which an x86 host cannot start without), and the try with plcmsg, exchange under Wine, x86 and x64"
ok "$(basename "$tree") passed"
