#!/usr/bin/env python3
"""Packs the NuGet package PlcLink.<version>.nupkg: the C# binding compiled
by Mono's mcs for .NET Framework 4.5 and for .NET Standard 2.0 (assembly
PlcLinkNet.dll), and the kit's plclink.dll for x86 and x64; never the
simulator. Reproducible: the same inputs give the same bytes.

    pack-nuget.py --version V --x86 DLL --x64 DLL --out DIR [--epoch SECONDS]

  lib/net45/PlcLinkNet.dll (+ .xml)          .NET Framework 4.5 and later
  lib/netstandard2.0/PlcLinkNet.dll (+ .xml) .NET Standard 2.0 (.NET 6 and later)
  runtimes/win-x86/native/plclink.dll        SDK-style projects take these by
  runtimes/win-x64/native/plclink.dll        the runtime identifier
  build/net45/PlcLink.targets                .NET Framework projects: the DLL of
  buildTransitive/net45/PlcLink.targets      the platform beside the program, or
                                             both in x86\\ and x64\\ for Any CPU
  LICENSE.txt, THIRD-PARTY-NOTICES.txt       the licence (the nuspec's <license>)
                                             and the notices of the runtime parts
                                             linked into plclink.dll
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import cli_metadata  # noqa: E402
import package_inputs  # noqa: E402
import pe_file  # noqa: E402

ID = "PlcLink"
ASSEMBLY = "PlcLinkNet"
SOURCE = os.path.join(ROOT, "bindings", "dotnet", "PlcLink.cs")
LICENSE = os.path.join(ROOT, "LICENSE")
NOTICES = os.path.join(ROOT, "THIRD-PARTY-NOTICES.txt")
MONO = "/usr/lib/mono"
# name: (TargetFramework attribute, reference assemblies); netstandard2.0 is
# compiled against the netstandard facade with the 4.7.1 assemblies it
# forwards to, and then references netstandard alone (cli_metadata.py).
FRAMEWORKS = {
    "net45": (".NETFramework,Version=v4.5", ".NET Framework 4.5",
              ["4.5-api/mscorlib.dll", "4.5-api/System.dll", "4.5-api/System.Core.dll"]),
    "netstandard2.0": (".NETStandard,Version=v2.0", "",
                       ["4.7.1-api/mscorlib.dll", "4.7.1-api/System.dll", "4.7.1-api/System.Core.dll",
                        "4.7.1-api/Facades/netstandard.dll"]),
}
NETSTANDARD_FACADE = os.path.join(MONO, "4.7.1-api/Facades/netstandard.dll")

TARGETS = r"""<?xml version="1.0" encoding="utf-8"?>
<!--
  PlcLink for .NET Framework projects: plclink.dll of the project's platform
  goes beside the program. x86 or x64: plclink.dll; Any CPU: both, as
  x86\plclink.dll and x64\plclink.dll, and the binding loads the one of the
  process's bitness by its full path before the first call. Projects with a
  runtime identifier take runtimes\win-*\native\plclink.dll from NuGet instead.
  The driver X_UTW2.dll is not in the package: it belongs to the PLC's
  installation.
-->
<Project ToolsVersion="4.0" xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <PropertyGroup>
    <PlcLinkNativeRoot>$(MSBuildThisFileDirectory)..\..\runtimes\</PlcLinkNativeRoot>
    <PlcLinkPlatform Condition="'$(PlcLinkPlatform)' == ''">$(PlatformTarget)</PlcLinkPlatform>
    <PlcLinkPlatform Condition="'$(PlcLinkPlatform)' == ''">$(Platform)</PlcLinkPlatform>
    <PlcLinkCopies Condition="'$(RuntimeIdentifier)' == '' And ('$(TargetFrameworkIdentifier)' == '.NETFramework' Or '$(TargetFrameworkIdentifier)' == '')">true</PlcLinkCopies>
  </PropertyGroup>
  <ItemGroup Condition="'$(PlcLinkCopies)' == 'true' And '$(PlcLinkPlatform)' == 'x86'">
    <None Include="$(PlcLinkNativeRoot)win-x86\native\plclink.dll">
      <Link>plclink.dll</Link>
      <CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>
      <Visible>False</Visible>
    </None>
  </ItemGroup>
  <ItemGroup Condition="'$(PlcLinkCopies)' == 'true' And '$(PlcLinkPlatform)' == 'x64'">
    <None Include="$(PlcLinkNativeRoot)win-x64\native\plclink.dll">
      <Link>plclink.dll</Link>
      <CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>
      <Visible>False</Visible>
    </None>
  </ItemGroup>
  <ItemGroup Condition="'$(PlcLinkCopies)' == 'true' And '$(PlcLinkPlatform)' != 'x86' And '$(PlcLinkPlatform)' != 'x64'">
    <None Include="$(PlcLinkNativeRoot)win-x86\native\plclink.dll">
      <Link>x86\plclink.dll</Link>
      <CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>
      <Visible>False</Visible>
    </None>
    <None Include="$(PlcLinkNativeRoot)win-x64\native\plclink.dll">
      <Link>x64\plclink.dll</Link>
      <CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>
      <Visible>False</Visible>
    </None>
  </ItemGroup>
  <!-- A name of its own: a target of a name another package uses would replace it, or be replaced. -->
  <Target Name="PlcLinkCheckPlatform" BeforeTargets="Build"
          Condition="'$(PlcLinkCopies)' == 'true' And '$(PlcLinkPlatform)' != 'x86' And '$(PlcLinkPlatform)' != 'x64' And '$(PlcLinkPlatform)' != 'AnyCPU' And '$(PlcLinkPlatform)' != 'Any CPU'">
    <Warning Text="PlcLink: plclink.dll is built for x86 and x64 only, not for the platform $(PlcLinkPlatform)." />
  </Target>
</Project>
"""

# build/ serves packages.config and older NuGet; buildTransitive/ the projects
# that reference this package through another. One file, imported from both.
BUILD_TARGETS = """<?xml version="1.0" encoding="utf-8"?>
<Project ToolsVersion="4.0" xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <Import Project="$(MSBuildThisFileDirectory)..\\..\\buildTransitive\\net45\\PlcLink.targets" />
</Project>
"""


def fail(message):
    print("pack-nuget: " + message, file=sys.stderr)
    sys.exit(1)


def licence():
    """(licence name, "Copyright (c) YEAR HOLDER", holder) from LICENSE, as
    the native binaries' version resources give them."""
    with open(LICENSE, encoding="utf-8") as f:
        lines = [line.strip() for line in f if line.strip()]
    found = [re.fullmatch(r"Copyright \(c\) \d{4}(?:-\d{4})? (.+)", line) for line in lines]
    holders = [(m.group(0), m.group(1)) for m in found if m]
    if not lines or not holders:
        fail("LICENSE has no licence name or no \"Copyright (c) YEAR HOLDER\" line")
    return lines[0], holders[0][0], holders[0][1]


def cs_string(text):
    if re.search(r'["\\\n]', text):
        fail("%r cannot stand in a C# attribute as it is" % text)
    return '"%s"' % text


def assembly_info(version, framework, display):
    name, copyright, holder = licence()
    return "\n".join([
        "[assembly: System.Reflection.AssemblyTitle(\"PlcLink for %s\")]" % (display or framework),
        "[assembly: System.Reflection.AssemblyProduct(\"plclink\")]",
        "[assembly: System.Reflection.AssemblyCompany(%s)]" % cs_string(holder),
        "[assembly: System.Reflection.AssemblyCopyright(%s)]" % cs_string("%s. %s." % (copyright, name)),
        "[assembly: System.Reflection.AssemblyVersion(\"%s.0\")]" % version,
        "[assembly: System.Reflection.AssemblyFileVersion(\"%s.0\")]" % version,
        "[assembly: System.Reflection.AssemblyInformationalVersion(\"%s\")]" % version,
        "[assembly: System.Runtime.Versioning.TargetFramework(\"%s\", FrameworkDisplayName = \"%s\")]"
        % (framework, display),
        ""])


def fix_mvid(path):
    """mcs gives each build a random module id; this one is a digest of the
    assembly's other bytes, so that the same source gives the same file."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offset, size = pe_file.PeFile(bytes(data)).guid_heap()
    if size < 16:
        fail("%s: no module id in its #GUID stream" % path)
    data[offset:offset + 16] = bytes(16)
    data[offset:offset + 16] = hashlib.sha256(bytes(data)).digest()[:16]
    with open(path, "wb") as f:
        f.write(bytes(data))


def retarget(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    try:
        cli_metadata.retarget_to_netstandard(data)
    except ValueError as error:
        fail("%s: %s" % (path, error))
    with open(path, "wb") as f:
        f.write(bytes(data))


def type_refs(path, monodis):
    out = subprocess.run([monodis, "--typeref", path], capture_output=True, text=True, check=True).stdout
    # A nested type (List`1/Enumerator) comes with the type it is in.
    return {name.split("/")[0] for name in re.findall(r"^\d+: \[[^\]]+\](\S+)$", out, re.M)}


def exported_types(path, monodis):
    out = subprocess.run([monodis, "--exported", path], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"^\d+: (\S+) is in ", out, re.M))


def compile_binding(work, version, mcs, monodis):
    """{framework: (dll, xml)}, compiled and checked."""
    built = {}
    for name, (framework, display, references) in FRAMEWORKS.items():
        folder = os.path.join(work, name)
        os.makedirs(folder)
        info = os.path.join(folder, "AssemblyInfo.cs")
        with open(info, "w") as f:
            f.write(assembly_info(version, framework, display))
        # Relative paths, from the folder: nothing of where the sources lie gets into the output.
        shutil.copy(SOURCE, os.path.join(folder, "PlcLink.cs"))
        command = [mcs, "-target:library", "-langversion:7.2", "-nologo", "-warnaserror+", "-nowarn:1591",
                   "-optimize+", "-noconfig", "-nostdlib", "-out:%s.dll" % ASSEMBLY, "-doc:%s.xml" % ASSEMBLY]
        command += ["-r:" + os.path.join(MONO, r) for r in references]
        for reference in references:
            if not os.path.exists(os.path.join(MONO, reference)):
                fail("no %s/%s: Mono's reference assemblies (mono-devel) are missing" % (MONO, reference))
        command += ["PlcLink.cs", "AssemblyInfo.cs"]
        result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
        if result.returncode != 0:
            fail("mcs for %s failed:\n%s%s" % (name, result.stdout, result.stderr))
        dll = os.path.join(folder, ASSEMBLY + ".dll")
        if name == "netstandard2.0":
            retarget(dll)
        fix_mvid(dll)
        built[name] = (dll, os.path.join(folder, ASSEMBLY + ".xml"))
    # The .NET Standard build may use only types .NET Standard 2.0 has.
    outside = type_refs(built["netstandard2.0"][0], monodis) - exported_types(NETSTANDARD_FACADE, monodis)
    if outside:
        fail("the .NET Standard 2.0 build uses types netstandard.dll does not have: " + ", ".join(sorted(outside)))
    return built


def nuspec(version):
    _, copyright, holder = licence()
    return """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2012/06/nuspec.xsd">
  <metadata>
    <id>%s</id>
    <version>%s</version>
    <title>PlcLink</title>
    <authors>%s</authors>
    <owners>%s</owners>
    <license type="file">LICENSE.txt</license>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <description>%s</description>
    <copyright>%s</copyright>
    <tags>plc plclink hmi cnc</tags>
    <dependencies>
      <group targetFramework=".NETFramework4.5" />
      <group targetFramework=".NETStandard2.0" />
    </dependencies>
  </metadata>
</package>
""" % (ID, escape(version), escape(holder), escape(holder), escape(
        "Exchange request and answer messages with the PLC through plclink.dll: the C# binding (namespace "
        "PlcLinkNet, assembly PlcLinkNet) and plclink.dll for x86 and x64. The driver X_UTW2.dll is not part of "
        "the package. plclink.dll contains parts of the MinGW-w64 and GCC runtimes: THIRD-PARTY-NOTICES.txt."),
        escape(copyright))


def part_id(name):
    return "R" + hashlib.sha256(name.encode()).hexdigest()[:16].upper()


def opc_files(version, names):
    """The Open Packaging parts NuGet reads a package through."""
    properties = "package/services/metadata/core-properties/%s.psmdcp" % hashlib.sha256(
        ("%s %s" % (ID, version)).encode()).hexdigest()[:32]
    rels = ('<?xml version="1.0" encoding="utf-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/%s.nuspec" Id="%s" />'
            '<Relationship Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" '
            'Target="/%s" Id="%s" /></Relationships>' % (ID, part_id("nuspec"), properties, part_id("psmdcp")))
    core = ('<?xml version="1.0" encoding="utf-8"?>'
            '<coreProperties xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns="http://schemas.openxmlformats.org/package/2006/metadata/core-properties">'
            '<dc:creator>%s</dc:creator><dc:description>PlcLink</dc:description><dc:identifier>%s</dc:identifier>'
            '<version>%s</version><keywords>plc plclink hmi cnc</keywords><lastModifiedBy>pack-nuget.py</lastModifiedBy>'
            '</coreProperties>' % (escape(licence()[2]), ID, escape(version)))
    extensions = sorted(({n.rsplit(".", 1)[-1] for n in names} | {"nuspec", "psmdcp"}) - {"rels"})
    types = {"psmdcp": "application/vnd.openxmlformats-package.core-properties+xml"}
    content = ('<?xml version="1.0" encoding="utf-8"?>'
               '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />'
               + "".join('<Default Extension="%s" ContentType="%s" />' % (e, types.get(e, "application/octet"))
                         for e in extensions) + '</Types>')
    return [("_rels/.rels", rels.encode()), (properties, core.encode()), ("[Content_Types].xml", content.encode())]


def write_zip(path, files, epoch):
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in sorted(files):
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            info.create_system = 3
            archive.writestr(info, data)


def main():
    args = package_inputs.parse("pack-nuget", __doc__.split("\n\n")[0])
    mcs = shutil.which("mcs") or fail("mcs (mono-mcs) is not installed")
    monodis = shutil.which("monodis") or fail("monodis (mono-utils) is not installed")

    with tempfile.TemporaryDirectory(prefix="pack-nuget-") as work:
        built = compile_binding(work, args.version, mcs, monodis)
        files = []
        for name, (dll, xml) in sorted(built.items()):
            for path in (dll, xml):
                with open(path, "rb") as f:
                    files.append(("lib/%s/%s" % (name, os.path.basename(path)), f.read()))
    for arch in ("x86", "x64"):
        with open(getattr(args, arch), "rb") as f:
            files.append(("runtimes/win-%s/native/plclink.dll" % arch, f.read()))
    files.append(("build/net45/PlcLink.targets", BUILD_TARGETS.encode()))
    files.append(("buildTransitive/net45/PlcLink.targets", TARGETS.encode()))
    files.append(("%s.nuspec" % ID, nuspec(args.version).encode()))
    for name, path in (("LICENSE.txt", LICENSE), ("THIRD-PARTY-NOTICES.txt", NOTICES)):
        with open(path, "rb") as f:
            files.append((name, f.read()))
    files += opc_files(args.version, [name for name, _ in files])
    if any(os.path.basename(name).lower() == "x_utw2.dll" for name, _ in files):
        fail("a driver X_UTW2.dll would go into the package")
    os.makedirs(args.out, exist_ok=True)
    package = os.path.join(args.out, "%s.%s.nupkg" % (ID, args.version))
    write_zip(package, files, args.epoch)
    print("pack-nuget: %s (%d bytes)" % (package, os.path.getsize(package)))


if __name__ == "__main__":
    main()
