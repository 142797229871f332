#!/usr/bin/env bash
# Checks the NuGet package and the Python wheels that scripts/dist.sh put
# into the kit's packages/ folder:
#   check-packages.sh [DIST]        (DIST: default dist, which holds the kit)
# - PlcLink.<version>.nupkg: its listing against the NuGet convention (lib/,
#   runtimes/<rid>/native/, build/ and buildTransitive/), each DLL of the PE
#   machine its folder claims, no driver X_UTW2.dll; Debian's nuget installs
#   it from a folder feed; mono-xbuild builds a .NET Framework project that
#   uses it for x86, x64 and Any CPU, and the DLLs land where they belong;
#   the Any CPU program exchanges under Mono through the native build, with
#   the net45 build and with the netstandard2.0 one, which references
#   netstandard alone; the licence (the nuspec's <license> file) and the
#   notices inside, and both assemblies' copyright and company.
# - plclink-<version>-py3-none-win32.whl and -win_amd64.whl: pip takes each
#   only for its platform and installs the DLL of its machine inside the
#   package, where the loader looks first; each says its licence in METADATA
#   and carries LICENSE and THIRD-PARTY-NOTICES.txt.
# - Both are reproducible: packed again, they give the same bytes.
# Needs the native tree (build/native) for the exchange under Mono.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
fail() { echo "check-packages: $*" >&2; exit 1; }
ok() { echo "check-packages: $*"; }
version=$(sed -nE 's/^project\(plclink VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
dist=$(cd "${1:-dist}" && pwd) || fail "no folder ${1:-dist} (make dist makes it)"
kit=$dist/plclink-$version-windows
packages=$kit/packages
nupkg=$packages/PlcLink.$version.nupkg
wheel32=$packages/plclink-$version-py3-none-win32.whl
wheel64=$packages/plclink-$version-py3-none-win_amd64.whl
for f in "$nupkg" "$wheel32" "$wheel64" "$kit/x86/plclink.dll" "$kit/x64/plclink.dll"; do
  [ -f "$f" ] || fail "no $f (make dist makes it)"
done
native=$repo/build/native/bin
[ -f "$native/libplclink.so" ] || fail "no $native/libplclink.so: build the native tree first (make native)"
for tool in nuget xbuild mono monodis; do
  command -v $tool >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
work=$repo/build/package-check
rm -rf "$work"
mkdir -p "$work"
machine() { python3 scripts/pe_file.py machine "$1"; }

# ---- the package's listing, against the convention ------------------------
python3 - "$nupkg" "$version" <<'EOF' || fail "the package's listing is wrong"
import re, sys, zipfile, xml.etree.ElementTree as ET
sys.path.insert(0, "scripts")
import pe_file
path, version = sys.argv[1], sys.argv[2]
problems = []
with zipfile.ZipFile(path) as z:
    names = z.namelist()
    data = {n: z.read(n) for n in names}
    stamps = {i.date_time for i in z.infolist()}
expected = {
    "PlcLink.nuspec", "[Content_Types].xml", "_rels/.rels", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
    "lib/net45/PlcLinkNet.dll", "lib/net45/PlcLinkNet.xml",
    "lib/netstandard2.0/PlcLinkNet.dll", "lib/netstandard2.0/PlcLinkNet.xml",
    "runtimes/win-x86/native/plclink.dll", "runtimes/win-x64/native/plclink.dll",
    "build/net45/PlcLink.targets", "buildTransitive/net45/PlcLink.targets",
}
properties = [n for n in names if re.fullmatch(r"package/services/metadata/core-properties/[0-9a-f]+\.psmdcp", n)]
if set(names) - set(properties) != expected or len(properties) != 1:
    problems.append("entries: %s" % sorted(set(names) ^ (expected | set(properties))))
if names != sorted(names) or len(stamps) != 1:
    problems.append("the entries are not sorted with one fixed time")
for name in names:
    if name.lower().endswith("x_utw2.dll"):
        problems.append("%s: the driver is in the package" % name)
    # NuGet's conventions: lib/<framework>/, runtimes/<rid>/native/, build*/<framework>/.
    if not re.fullmatch(r"(lib/(net45|netstandard2\.0)/[^/]+|runtimes/win-(x86|x64)/native/[^/]+|"
                        r"(build|buildTransitive)/net45/PlcLink\.(targets|props)|[^/]+|_rels/\.rels|package/.*)", name):
        problems.append("%s: outside the convention" % name)
for arch in ("x86", "x64"):
    found = pe_file.PeFile(data["runtimes/win-%s/native/plclink.dll" % arch])
    if pe_file.MACHINES.get(found.machine) != arch or found.clr_flags() is not None:
        problems.append("runtimes/win-%s/native/plclink.dll: machine 0x%x, not a native %s DLL" % (arch, found.machine, arch))
for framework, attribute in (("net45", b".NETFramework,Version=v4.5"), ("netstandard2.0", b".NETStandard,Version=v2.0")):
    dll = data["lib/%s/PlcLinkNet.dll" % framework]
    flags = pe_file.PeFile(dll).clr_flags()
    if flags is None or not flags & 1 or flags & 2:
        problems.append("lib/%s/PlcLinkNet.dll: not an Any CPU managed assembly" % framework)
    if attribute not in dll:
        problems.append("lib/%s/PlcLinkNet.dll: not built for %s" % (framework, attribute.decode()))
ns = "{http://schemas.microsoft.com/packaging/2012/06/nuspec.xsd}"
meta = ET.fromstring(data["PlcLink.nuspec"]).find(ns + "metadata")
if (meta.findtext(ns + "id"), meta.findtext(ns + "version")) != ("PlcLink", version):
    problems.append("nuspec: id %s, version %s" % (meta.findtext(ns + "id"), meta.findtext(ns + "version")))
# The licence: a file of the package, the repository's LICENSE; the notices of
# what plclink.dll links in beside it.
licence = meta.find(ns + "license")
if licence is None or licence.get("type") != "file" or licence.text not in data:
    problems.append("nuspec: no <license type=\"file\"> naming a file of the package")
elif data[licence.text] != open("LICENSE", "rb").read():
    problems.append("%s is not the repository's LICENSE" % licence.text)
if data.get("THIRD-PARTY-NOTICES.txt") != open("THIRD-PARTY-NOTICES.txt", "rb").read():
    problems.append("THIRD-PARTY-NOTICES.txt in the package is not the repository's")
holder = re.search(r"^Copyright \(c\) \d{4} (.+)$", open("LICENSE").read(), re.M).group(1)
if holder not in (meta.findtext(ns + "authors") or "") or holder not in (meta.findtext(ns + "copyright") or ""):
    problems.append("nuspec: authors %r, copyright %r do not name %s" % (meta.findtext(ns + "authors"),
                                                                        meta.findtext(ns + "copyright"), holder))
msbuild = "{http://schemas.microsoft.com/developer/msbuild/2003}"
targets = [t.get("Name") for n in names if n.endswith(".targets") for t in ET.fromstring(data[n]).iter(msbuild + "Target")]
if len(targets) != len(set(targets)) or not all(t.startswith("PlcLink") for t in targets):
    problems.append("targets of one name, or not named PlcLink...: %s" % targets)
if b"buildTransitive\\net45\\PlcLink.targets" not in data["build/net45/PlcLink.targets"]:
    problems.append("build/net45/PlcLink.targets does not import the buildTransitive one")
for p in problems:
    print("check-packages: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
ok "PlcLink.$version.nupkg: lib/net45, lib/netstandard2.0, runtimes/win-x86 and win-x64 native (x86, x64), build/ and buildTransitive/ targets, no driver; the licence as its <license> file and the notices"

# ---- the assemblies: what they reference, whose they are -------------------
python3 tests/kit/cli_metadata_test.py >"$work/cli-metadata-test.log" 2>&1 ||
  { cat "$work/cli-metadata-test.log" >&2; fail "the retargeting to netstandard fails its own cases"; }
assemblies=$work/assemblies
mkdir -p "$assemblies"
(cd "$assemblies" && python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(members=[n for n in zipfile.ZipFile(sys.argv[1]).namelist() if n.startswith("lib/")])' "$nupkg")
holder=$(sed -nE 's/^Copyright \(c\) [0-9]{4} (.*)$/\1/p' LICENSE)
copyright="$(grep -m1 '^Copyright (c) ' LICENSE). $(head -1 LICENSE)."
for framework in net45 netstandard2.0; do
  dll=$assemblies/lib/$framework/PlcLinkNet.dll
  refs=$(monodis --assemblyref "$dll" | sed -nE 's/^\s*Name=(.*)$/\1/p' | sort | tr '\n' ' ')
  case $framework in
    net45) want="System System.Core mscorlib " ;;
    netstandard2.0) want="netstandard " ;;
  esac
  [ "$refs" = "$want" ] || fail "lib/$framework/PlcLinkNet.dll references $refs, not $want"
  if [ $framework = netstandard2.0 ]; then
    monodis --assemblyref "$dll" | grep -qE 'Version=2\.0\.0\.0' || fail "lib/$framework/PlcLinkNet.dll: netstandard is not 2.0.0.0"
    monodis --assemblyref "$dll" | grep -qi 'CC 7B 13 FF CD 2D DD 51' || fail "lib/$framework/PlcLinkNet.dll: netstandard's token is not cc7b13ffcd2ddd51"
  fi
  rc=$(i686-w64-mingw32-windres -i "$dll" -O rc) || fail "lib/$framework/PlcLinkNet.dll has no version resource"
  value() { sed -nE "s/^ *VALUE \"$1\", \"(.*)\"\r?$/\1/p" <<<"$rc"; }
  [ "$(value CompanyName)" = "$holder" ] || fail "lib/$framework/PlcLinkNet.dll: CompanyName is \"$(value CompanyName)\", not $holder"
  [ "$(value LegalCopyright)" = "$copyright" ] ||
    fail "lib/$framework/PlcLinkNet.dll: LegalCopyright is \"$(value LegalCopyright)\", not \"$copyright\""
done
ok "lib/net45/PlcLinkNet.dll references the .NET Framework's assemblies, lib/netstandard2.0/PlcLinkNet.dll netstandard 2.0.0.0 alone; both name $holder and the copyright of LICENSE"

# ---- nuget installs it; xbuild builds a .NET Framework project with it ------
feed=$work/feed app=$work/app
mkdir -p "$feed" "$app" "$work/home"
cp "$nupkg" "$feed/"
cat >"$app/packages.config" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<packages>
  <package id="PlcLink" version="$version" targetFramework="net45" />
</packages>
EOF
# As Visual Studio writes a project that uses a package through packages.config.
cat >"$app/Hmi.csproj" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<Project ToolsVersion="4.0" DefaultTargets="Build" xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <PropertyGroup>
    <Configuration Condition=" '\$(Configuration)' == '' ">Release</Configuration>
    <Platform Condition=" '\$(Platform)' == '' ">AnyCPU</Platform>
    <OutputType>Exe</OutputType>
    <RootNamespace>Hmi</RootNamespace>
    <AssemblyName>Hmi</AssemblyName>
    <TargetFrameworkVersion>v4.5</TargetFrameworkVersion>
    <Optimize>true</Optimize>
  </PropertyGroup>
  <PropertyGroup Condition=" '\$(Platform)' == 'x86' "><PlatformTarget>x86</PlatformTarget><OutputPath>bin\x86\</OutputPath></PropertyGroup>
  <PropertyGroup Condition=" '\$(Platform)' == 'x64' "><PlatformTarget>x64</PlatformTarget><OutputPath>bin\x64\</OutputPath></PropertyGroup>
  <PropertyGroup Condition=" '\$(Platform)' == 'AnyCPU' "><PlatformTarget>AnyCPU</PlatformTarget><OutputPath>bin\AnyCPU\</OutputPath></PropertyGroup>
  <ItemGroup>
    <Reference Include="System" />
    <Reference Include="PlcLinkNet">
      <HintPath>packages\PlcLink.$version\lib\net45\PlcLinkNet.dll</HintPath>
    </Reference>
    <Compile Include="Hmi.cs" />
    <None Include="packages.config" />
  </ItemGroup>
  <Import Project="\$(MSBuildToolsPath)\Microsoft.CSharp.targets" />
  <Import Project="packages\PlcLink.$version\build\net45\PlcLink.targets" Condition="Exists('packages\PlcLink.$version\build\net45\PlcLink.targets')" />
</Project>
EOF
cat >"$app/Hmi.cs" <<'EOF'
using System;
using PlcLinkNet;

static class Hmi
{
    static int Main()
    {
        using (Link link = PlcLink.Open("SIM,0,254,0,0,0", defaultWait: TimeSpan.FromSeconds(2)))
        using (Port port = link.GetPort())
        {
            Answer answer = port.ExchangeAsync(new byte[] { 0x36, 0x06 }).Result;
            Console.WriteLine("answer: " + BitConverter.ToString(answer.Data));
        }
        return 0;
    }
}
EOF
(cd "$app" && HOME=$work/home timeout 120 nuget install packages.config -Source "$feed" -OutputDirectory packages \
  -NonInteractive) >"$work/nuget.log" 2>&1 || { cat "$work/nuget.log" >&2; fail "nuget could not install PlcLink $version from a folder feed"; }
[ -f "$app/packages/PlcLink.$version/lib/net45/PlcLinkNet.dll" ] || fail "nuget installed no lib/net45/PlcLinkNet.dll"
ok "nuget $(dpkg-query -W -f='${Version}' nuget 2>/dev/null || true) installed PlcLink $version from a folder feed"

for platform in x86 x64 AnyCPU; do
  (cd "$app" && timeout 300 xbuild /nologo /verbosity:minimal /p:Platform=$platform Hmi.csproj) >"$work/xbuild-$platform.log" 2>&1 ||
    { cat "$work/xbuild-$platform.log" >&2; fail "xbuild failed for $platform"; }
  out=$app/bin/$platform
  # (MSBuild copies the reference's PlcLinkNet.xml beside it too; xbuild does not.)
  found=$(cd "$out" && find . -type f ! -name PlcLinkNet.xml | sed 's|^\./||' | sort | tr '\n' ' ')
  case $platform in
    x86|x64) want="Hmi.exe PlcLinkNet.dll plclink.dll " ;;
    AnyCPU) want="Hmi.exe PlcLinkNet.dll x64/plclink.dll x86/plclink.dll " ;;
  esac
  [ "$found" = "$want" ] || fail "$platform: the output holds $found; expected $want"
  # Windows does not tell names apart by case: the binding and the DLL must differ in more.
  dupes=$(cd "$out" && find . -type f | tr 'A-Z' 'a-z' | sort | uniq -d)
  [ -z "$dupes" ] || fail "$platform: names that differ only by case: $dupes"
  case $platform in
    x86|x64) [ "$(machine "$out/plclink.dll")" = $platform ] || fail "$platform: plclink.dll is $(machine "$out/plclink.dll")" ;;
    AnyCPU) for arch in x86 x64; do
        [ "$(machine "$out/$arch/plclink.dll")" = $arch ] || fail "AnyCPU: $arch/plclink.dll is $(machine "$out/$arch/plclink.dll")"
      done ;;
  esac
  flags=$(python3 scripts/pe_file.py clr "$out/Hmi.exe")
  exe=$(machine "$out/Hmi.exe")
  case $platform in
    x86) [[ $exe = x86 && $flags = *32bitrequired* ]] || fail "x86: Hmi.exe is $exe ($flags)" ;;
    x64) [[ $exe = x64 && $flags != *32bitrequired* ]] || fail "x64: Hmi.exe is $exe ($flags)" ;;
    AnyCPU) [[ $exe = x86 && $flags != *32bitrequired* ]] || fail "AnyCPU: Hmi.exe is $exe ($flags)" ;;
  esac
done
# A platform the DLL is not built for is told (here named to the targets, as ARM64 would be).
(cd "$app" && timeout 300 xbuild /nologo /verbosity:minimal /p:Platform=AnyCPU /p:PlcLinkPlatform=ARM64 Hmi.csproj) \
  >"$work/xbuild-arm64.log" 2>&1 || { cat "$work/xbuild-arm64.log" >&2; fail "xbuild failed for ARM64"; }
grep -q "warning : PlcLink: plclink.dll is built for x86 and x64 only, not for the platform ARM64" "$work/xbuild-arm64.log" ||
  fail "no warning for ARM64"
ok "xbuild: x86 and x64 get plclink.dll of their machine beside Hmi.exe, Any CPU x86\\ and x64\\ with both, ARM64 a warning; no driver"

# The package's own PlcLinkNet.dll at work: under Mono, mapped to the native build and its simulator.
printf '<configuration>\n  <dllmap dll="plclink.dll" target="libplclink.so" />\n</configuration>\n' >"$app/bin/AnyCPU/Hmi.exe.config"
printf '36 06 => 66 06 00 2A\n' >"$work/plcsim.conf"
said=$(LD_LIBRARY_PATH=$native PLCSIM_CONFIG=$work/plcsim.conf timeout 60 mono "$app/bin/AnyCPU/Hmi.exe" 2>&1) ||
  fail "the Any CPU program failed: $said"
[ "$said" = "answer: 66-06-00-2A" ] || fail "the Any CPU program said: $said"
# The same program with the .NET Standard build in its place: the runtime
# finds every type through netstandard.
cp "$app/bin/AnyCPU/PlcLinkNet.dll" "$work/PlcLinkNet.net45.dll"
cp "$assemblies/lib/netstandard2.0/PlcLinkNet.dll" "$app/bin/AnyCPU/PlcLinkNet.dll"
said=$(LD_LIBRARY_PATH=$native PLCSIM_CONFIG=$work/plcsim.conf timeout 60 mono "$app/bin/AnyCPU/Hmi.exe" 2>&1) ||
  fail "the Any CPU program with the netstandard2.0 build failed: $said"
[ "$said" = "answer: 66-06-00-2A" ] || fail "the Any CPU program with the netstandard2.0 build said: $said"
cp "$work/PlcLinkNet.net45.dll" "$app/bin/AnyCPU/PlcLinkNet.dll"
ok "the package's lib/net45/PlcLinkNet.dll and lib/netstandard2.0/PlcLinkNet.dll exchange under Mono"

# ---- the wheels ---------------------------------------------------------------
pip() { python3 -m pip --disable-pip-version-check --no-cache-dir install --no-index --find-links "$packages" "$@"; }
for platform in win32:x86 win_amd64:x64; do
  tag=${platform%%:*} arch=${platform##*:}
  target=$work/pip-$tag
  pip --platform "$tag" --only-binary=:all: --target "$target" plclink >"$work/pip-$tag.log" 2>&1 ||
    { cat "$work/pip-$tag.log" >&2; fail "pip did not install the $tag wheel"; }
  grep -q "plclink-$version-py3-none-$tag.whl" "$work/pip-$tag.log" || fail "pip took another file than the $tag wheel"
  [ "$(machine "$target/plclink/plclink.dll")" = "$arch" ] || fail "$tag: plclink/plclink.dll is $(machine "$target/plclink/plclink.dll")"
  stray=$(cd "$target" && find . -iname 'x_utw2.dll' -o -iname '*.dll' ! -path './plclink/plclink.dll')
  [ -z "$stray" ] || fail "$tag: more DLLs than plclink.dll: $stray"
  info=$target/plclink-$version.dist-info
  grep -qx 'License: MIT' "$info/METADATA" || fail "$tag: METADATA says no licence (License: MIT)"
  for f in LICENSE THIRD-PARTY-NOTICES.txt; do
    cmp -s "$f" "$info/licenses/$f" || fail "$tag: the installed package has no $f of the repository in its licenses/"
  done
  # The loader's first place (PLCLINK_LIBRARY unset) is this DLL inside the package.
  first=$(cd "$work" && env -u PLCLINK_LIBRARY PYTHONPATH="$target" python3 -c \
    'from plclink import native; print(native.candidates("plclink.dll")[0][1])')
  [ "$first" = "$target/plclink/plclink.dll" ] || fail "$tag: the loader looks first at $first"
done
ok "pip installs the win32 wheel with the x86 DLL and the win_amd64 one with the x64 DLL, inside the package, looked at first; each with License: MIT, LICENSE and the notices"
if pip --target "$work/pip-linux" plclink >"$work/pip-linux.log" 2>&1; then
  fail "pip installed a Windows wheel on Linux"
fi
grep -q "No matching distribution found for plclink" "$work/pip-linux.log" || { cat "$work/pip-linux.log" >&2; fail "pip refused for another reason"; }
ok "on Linux pip refuses the Windows wheels"

# ---- reproducible ---------------------------------------------------------------
# Packed again from the same DLLs, at the time the package records, in
# another time zone and umask: the same bytes.
epoch=$(python3 -c 'import calendar, sys, zipfile; print(calendar.timegm(zipfile.ZipFile(sys.argv[1]).infolist()[0].date_time + (0, 0, 0)))' "$nupkg")
again=$work/again
for pack in pack-nuget pack-wheels; do
  (umask 077 && TZ=Pacific/Kiritimati python3 "scripts/$pack.py" --version "$version" --x86 "$kit/x86/plclink.dll" \
    --x64 "$kit/x64/plclink.dll" --out "$again" --epoch "$epoch") >/dev/null || fail "$pack failed"
done
for f in "$nupkg" "$wheel32" "$wheel64"; do
  cmp -s "$f" "$again/$(basename "$f")" || fail "$(basename "$f") differs when packed again"
done
ok "PlcLink.$version.nupkg and both wheels are byte-identical when packed again"
# PLCLINK_KEEP_CHECK=1 keeps the projects and logs for a look.
[ -n "${PLCLINK_KEEP_CHECK:-}" ] || rm -rf "$work"
