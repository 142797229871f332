#!/usr/bin/env python3
"""Finishes the kit folder and zips it, reproducibly:

  kit-pack.py TREE ZIP --version V --commit C --epoch S --signed TEXT
              --info kit-info.txt [--info ...] --linker TEXT --kind TEXT
              --publisher NAME [--contact TEXT] [--source URL] [--value NAME=TEXT ...]

Fills in the README's version, publisher, contact, source and the versions
of what tested it (@PLCLINK_NAME@; --value NAME=TEXT), writes
TREE/docs/MANIFEST.txt (every file with its architecture and size) and
TREE/docs/SHA256SUMS (every file, the manifest included), then ZIP with
the entries sorted, each under the folder name of TREE, with the commit's
time and fixed modes, so the same files always give the same bytes.
"""
import argparse
import hashlib
import os
import re
import struct
import sys
import time
import zipfile

MACHINES = {0x14C: "x86", 0x8664: "x64"}


def Architecture(path):
    """x86 or x64 for a PE image or a file in an architecture's folder, else 'any'."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:2] == b"MZ" and len(head) >= 0x40:
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        if pe + 6 <= len(head) and head[pe:pe + 4] == b"PE\0\0":
            return MACHINES.get(struct.unpack_from("<H", head, pe + 4)[0], "?")
    # Import libraries, PDBs, the .def: the folder they are shipped in.
    parts = path.replace(os.sep, "/").split("/")
    for arch in ("x86", "x64"):
        if arch in parts:
            return arch
    return "any"


def Files(tree):
    out = []
    for root, dirs, files in os.walk(tree):
        dirs.sort()
        for name in files:
            full = os.path.join(root, name)
            out.append(os.path.relpath(full, tree).replace(os.sep, "/"))
    return sorted(out)


def Fill_In(path, values):
    """Replaces each @NAME@ of values in the page; one that is not known is an error."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    unknown = set(re.findall(r"@(PLCLINK_[A-Z_]+)@", text)) - set(values)
    if unknown:
        sys.exit("kit-pack: %s holds placeholders nothing fills: %s" % (path, ", ".join(sorted(unknown))))
    for name, value in values.items():
        text = text.replace("@%s@" % name, value)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree")
    ap.add_argument("zip")
    ap.add_argument("--version", required=True)
    ap.add_argument("--commit", required=True)
    ap.add_argument("--epoch", type=int, required=True)
    ap.add_argument("--signed", required=True)
    ap.add_argument("--info", action="append", default=[])
    ap.add_argument("--linker", required=True)
    ap.add_argument("--kind", required=True)
    ap.add_argument("--publisher", required=True)
    ap.add_argument("--contact", default="")
    ap.add_argument("--source", default="")
    ap.add_argument("--value", action="append", default=[], metavar="NAME=TEXT",
                    help="fills @PLCLINK_NAME@ in the README")
    a = ap.parse_args()

    tree = a.tree.rstrip("/")
    top = os.path.basename(tree)
    manifest = os.path.join(tree, "docs", "MANIFEST.txt")
    sums = os.path.join(tree, "docs", "SHA256SUMS")
    for f in (manifest, sums):
        if os.path.exists(f):
            os.remove(f)

    compilers = []
    for info in a.info:
        fields = dict(line.rstrip("\n").split("\t", 1) for line in open(info) if "\t" in line)
        if fields.get("version") != a.version:
            sys.exit("kit-pack: %s has version %s, the kit %s" % (info, fields.get("version"), a.version))
        compilers.append("%s: %s, lld %s; %s" % (fields["arch"], fields["compiler"], a.linker, fields["runtime"]))

    when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(a.epoch))
    contact = a.contact or "none is given for a development build: ask whoever gave you this kit"
    source = "commit %s (%s)%s" % (a.commit, when, ", " + a.source if a.source else "")
    values = {"PLCLINK_" + n: v for n, _, v in (x.partition("=") for x in a.value)}
    values.update({"PLCLINK_VERSION": a.version, "PLCLINK_KIND": a.kind, "PLCLINK_PUBLISHER": a.publisher,
                   "PLCLINK_CONTACT": contact, "PLCLINK_SOURCE": source})
    Fill_In(os.path.join(tree, "README.md"), values)
    lines = [
        "plclink %s for Windows (x86 and x64)" % a.version,
        "",
        "version:   %s" % a.version,
        "kind:      %s" % a.kind,
        "publisher: %s" % a.publisher,
        "contact:   %s" % contact,
        "source:    %s" % source,
        "commit:    %s (%s)" % (a.commit, when),
    ]
    lines += ["compiler:  %s" % c for c in compilers]
    lines += ["signed:    %s" % a.signed, "", "files (architecture, bytes, path):"]
    for rel in Files(tree):
        lines.append("  %-4s %9d  %s" % (Architecture(os.path.join(tree, rel)), os.path.getsize(os.path.join(tree, rel)), rel))
    lines.append("  (and docs/MANIFEST.txt, this file, and docs/SHA256SUMS, the checksums of every file)")
    with open(manifest, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")

    with open(sums, "w", newline="\n") as f:
        for rel in Files(tree):
            if rel == "docs/SHA256SUMS":
                continue
            with open(os.path.join(tree, rel), "rb") as g:
                f.write("%s  %s\n" % (hashlib.sha256(g.read()).hexdigest(), rel))

    # Zip times are local DOS times from 1980 on; the commit's UTC time is
    # written as it is, so the zone of the machine does not matter.
    stamp = time.gmtime(max(a.epoch, 315532800))[:6]
    entries = {""}  # the kit's own folder
    for rel in Files(tree):
        parts = rel.split("/")
        for i in range(1, len(parts)):
            entries.add("/".join(parts[:i]) + "/")
        entries.add(rel)
    tmp = a.zip + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name in sorted(entries):
            info = zipfile.ZipInfo(top + "/" + name, date_time=stamp)
            info.create_system = 3
            if name == "" or name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(os.path.join(tree, name), "rb") as g:
                    z.writestr(info, g.read(), compresslevel=9)
    os.replace(tmp, a.zip)


if __name__ == "__main__":
    main()
