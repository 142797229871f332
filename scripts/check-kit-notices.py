#!/usr/bin/env python3
"""Holds THIRD-PARTY-NOTICES.txt to what the kit's binaries contain:

  check-kit-notices.py TREE

Every object linked into a DLL or EXE is named in its PDB's module list,
with the archive it came from. Each is sorted into a part of the tool
chain's runtime (or plclink's own code); the table in the notices must name
exactly those parts for every binary, and have a section for each part it
names. An object of no known origin fails the check, so that a new library
linked in cannot go without its notice.
"""
import os
import re
import subprocess
import sys

NOTICES = "THIRD-PARTY-NOTICES.txt"
TABLE_START = "Which binary contains which part"

# Objects of libmingwex.a that come from gdtoa (David M. Gay, Lucent) and
# from Keith Marshall's printf family, whose notices apply on top of the
# MinGW-w64 runtime's.
GDTOA_PFORMAT = {
    "dmisc", "dtoa", "gdtoa", "gethex", "gmisc", "g__fmt", "g_dfmt", "g_ffmt", "g_xfmt",
    "hd_init", "hexnan", "misc", "qnan", "smisc", "strtodg", "strtodnrp", "strtopx", "sum",
    "ulp", "mingw_pformat", "mingw_pformatw", "mingw_fprintf", "mingw_printf",
    "mingw_snprintf", "mingw_sprintf", "mingw_vfprintf", "mingw_vprintf", "mingw_vsnprintf",
    "mingw_vsprintf", "basename", "dirname",
}

RUNTIME = "MinGW-w64 runtime"
GDTOA = "gdtoa and mingw_pformat"
WINPTHREADS = "winpthreads"
LIBGCC = "libgcc"
LIBSTDCXX = "libstdc++"
ZLIB = "zlib"


def fail(text):
    sys.exit("check-kit-notices: " + text)


def Modules(pdb):
    """(module name, object or archive path) of every object in the PDB."""
    out = subprocess.run(["llvm-pdbutil", "dump", "-modules", pdb], check=True,
                         capture_output=True, text=True).stdout
    mods = []
    name = None
    for line in out.splitlines():
        m = re.match(r"\s*Mod \d+ \| `(.*)`:", line)
        if m:
            name = m.group(1)
            continue
        m = re.match(r"\s*Obj: `(.*)`:", line)
        if m and name is not None:
            mods.append((name, m.group(1)))
            name = None
    if not mods:
        fail("%s lists no modules" % pdb)
    return mods


def Part(module, obj):
    """The part of the runtime an object belongs to; None for plclink's own."""
    if module == "* Linker *":
        return None
    if obj.startswith("C:\\plclink\\"):
        return None  # built from this project's sources (or its own import libraries)
    m = re.match(r"^/usr/lib/gcc/[^/]+-w64-mingw32/[^/]+/([^/]+)$", obj)
    if m:
        lib = m.group(1)
        if lib in ("libgcc.a", "libgcc_eh.a"):
            return LIBGCC
        if lib in ("libstdc++.a", "libsupc++.a"):
            return LIBSTDCXX
        fail("%s comes from %s, which the notices do not cover" % (module, obj))
    m = re.match(r"^/usr/[^/]+-w64-mingw32/lib/([^/]+)$", obj)
    if m:
        lib = m.group(1)
        if lib in ("libpthread.a", "libwinpthread.a"):
            return WINPTHREADS
        if lib == "libz.a":
            return ZLIB
        if lib == "libmingwex.a":
            member = re.sub(r"^lib(32|64)_libmingwex_a-", "", module)
            if member.endswith(".o") and member[:-2] in GDTOA_PFORMAT:
                return GDTOA
        return RUNTIME
    fail("%s comes from %s, of no known origin" % (module, obj))


def Contains(pdb):
    return {Part(module, obj) for module, obj in Modules(pdb)} - {None}


def Table(text):
    """{path in the architecture's folder: set of parts} from the notices."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(TABLE_START):
            break
    else:
        fail("%s has no line beginning \"%s\"" % (NOTICES, TABLE_START))
    table = {}
    for line in lines[i + 1:]:
        if not line.strip():
            if table:
                break
            continue
        m = re.match(r"^\s+(\S+)\s{2,}(.+)$", line)
        if not m:
            fail("%s: cannot read the table line \"%s\"" % (NOTICES, line))
        table[m.group(1)] = {p.strip() for p in m.group(2).split(",")}
    return table


def main():
    tree = sys.argv[1]
    text = open(os.path.join(tree, NOTICES), encoding="utf-8").read()
    table = Table(text)
    errors = []
    for part in set().union(*table.values()):
        if not re.search(r"^\d+\. %s(:|\s|$)" % re.escape(part), text, re.M):
            errors.append("the table names \"%s\", which has no numbered section" % part)
    seen = set()
    for arch in ("x86", "x64"):
        for root, _, files in os.walk(os.path.join(tree, arch)):
            for name in sorted(files):
                if not name.endswith((".dll", ".exe")):
                    continue
                binary = os.path.join(root, name)
                rel = os.path.relpath(binary, os.path.join(tree, arch)).replace(os.sep, "/")
                seen.add(rel)
                pdb = os.path.splitext(binary)[0] + ".pdb"
                has = Contains(pdb)
                said = table.get(rel)
                if said is None:
                    errors.append("%s/%s is not in the table; it contains: %s" % (arch, rel, ", ".join(sorted(has))))
                elif said != has:
                    errors.append("%s/%s: the table says %s, the binary contains %s" %
                                  (arch, rel, ", ".join(sorted(said)), ", ".join(sorted(has))))
    for rel in sorted(set(table) - seen):
        errors.append("the table names %s, which the kit does not hold" % rel)
    if errors:
        fail("%s does not match the binaries:\n  %s" % (NOTICES, "\n  ".join(errors)))
    print("check-kit-notices: %s names for each of %d binaries (x86 and x64) exactly the runtime parts its PDB lists"
          % (NOTICES, len(seen)))


if __name__ == "__main__":
    main()
