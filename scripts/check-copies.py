#!/usr/bin/env python3
"""Every copy of the project's lists agrees with the list it copies.

  check-copies.py [--root DIR] [DEF_DIR...]

The lists: the driver's operations (PLCLINK_DRIVER_OPS in driver/driver.h),
plclink.dll's entries (PLCLINK_ENTRIES in common/entries.h) and the pcap
record's tags (enum class Tag in tools/plctrace/wireshark/record.h). The
build makes the .def files from the first two; what stays written by hand is
read here, wherever it stands in the tree, so that a new page or .def needs no
new list:

  - every .def file (and those of each DEF_DIR, the build trees' made ones):
    a Drv_ operation or, in plclink's own, an entry at another ordinal;
  - "NAME (ordinal N)" in any text, and "NAME(...);  /* ordinal N" in the
    pages' declarations;
  - the ordinal table of docs/index.md;
  - the dissector's tag table in plclink.lua.

Exit status 1, with each disagreement named, when any copy differs.
"""
import argparse
import os
import re
import subprocess
import sys

TEXT_SUFFIXES = (".md", ".h", ".c", ".cpp", ".cs", ".py", ".lua", ".sh", ".def", ".txt", ".cmake")
SKIP_DIRS = {".git", "build", "fuzz"}


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def driver_ops(root):
    text = read(os.path.join(root, "driver/driver.h"))
    block = text[text.index("#define PLCLINK_DRIVER_OPS(X)"):]
    block = block[:block.index("\n\n")]
    ops = {"Drv_" + name: int(n) for name, n in re.findall(r"X\((\w+), *(\d+)\)", block)}
    if not ops:
        sys.exit("check-copies: no operation in PLCLINK_DRIVER_OPS of driver/driver.h")
    return ops


def entries(root):
    text = read(os.path.join(root, "common/entries.h"))
    found = {name: int(n) for name, n in re.findall(r"^ *ENTRY\((\w+), *(\d+),", text, re.M)}
    if not found:
        sys.exit("check-copies: no entry in PLCLINK_ENTRIES of common/entries.h")
    return found


def record_tags(root):
    text = read(os.path.join(root, "tools/plctrace/wireshark/record.h"))
    enum = text[text.index("enum class Tag"):]
    enum = enum[:enum.index("};")]
    return {int(n): name.lower() for name, n in re.findall(r"^\s+(\w+) = (\d+),", enum, re.M)}


def tracked_files(root):
    if os.path.isdir(os.path.join(root, ".git")) or os.path.isfile(os.path.join(root, ".git")):
        p = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           capture_output=True, text=True)
        if p.returncode == 0:
            return [f for f in p.stdout.split("\0") if f and os.path.isfile(os.path.join(root, f))]
    found = []
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS or top != root]
        for f in files:
            found.append(os.path.relpath(os.path.join(top, f), root))
    return found


def check_def(path, shown, ops, names, problems):
    text = read(path)
    library = re.search(r"^LIBRARY\s+(\S+)", text, re.M)
    library = library.group(1).lower() if library else ""
    ours = library.startswith("plclink") and not library.startswith("plclink_like")
    seen = {}
    for number, line in enumerate(text.splitlines(), 1):
        m = re.match(r"^\s+(\w+)(?:@\d+)?(?:\s*=\s*\S+)?\s+@(\d+)", line)
        if not m:
            continue
        name, ordinal = m.group(1), int(m.group(2))
        where = "%s:%d" % (shown, number)
        if name in seen:
            problems.append("%s: %s exported twice" % (where, name))
        seen[name] = ordinal
        if name.startswith("Drv_"):
            if name not in ops:
                problems.append("%s: %s is no driver operation" % (where, name))
            elif ops[name] != ordinal:
                problems.append("%s: %s at ordinal %d, the driver's is %d" % (where, name, ordinal, ops[name]))
        elif ours and name in names and names[name] != ordinal:
            problems.append("%s: %s at ordinal %d, the entry's is %d" % (where, name, ordinal, names[name]))
    if ours and any(n in names for n in seen):
        for name in names:
            if name not in seen:
                problems.append("%s: lacks the entry %s" % (shown, name))


def check_text(shown, text, known, problems):
    def compare(name, ordinal, offset):
        if name in known and known[name] != ordinal:
            line = text.count("\n", 0, offset) + 1
            problems.append("%s:%d: %s (ordinal %d), the list's is %d" % (shown, line, name, ordinal, known[name]))

    for m in re.finditer(r"\b(\w+)`?\s+\(ordinal (\d+)", text):
        compare(m.group(1), int(m.group(2)), m.start())
    for m in re.finditer(r"\b(\w+)\([^;{}]*\);\s*/\* ordinal (\d+)", text):
        compare(m.group(1), int(m.group(2)), m.start())
    for m in re.finditer(r"also exported as (\w+) \(ordinal (\d+)", text):
        compare(m.group(1), int(m.group(2)), m.start())


def check_index(root, names, problems):
    path = os.path.join(root, "docs/index.md")
    if not os.path.exists(path):
        return
    rows = re.findall(r"^\| ([\d, ]+) \| \[([^\]]+)\]", read(path), re.M)
    listed = {}
    for ordinals, cell in rows:
        for ordinal, name in zip(re.findall(r"\d+", ordinals), re.findall(r"`(\w+)`", cell)):
            listed[name] = int(ordinal)
    if listed != names:
        problems.append("docs/index.md: the ordinal table differs from the entry list: %s" %
                        sorted(set(listed.items()) ^ set(names.items())))


def check_lua(root, tags, problems):
    for path in ("tools/plctrace/wireshark/plclink.lua",):
        full = os.path.join(root, path)
        if not os.path.exists(full):
            continue
        in_lua = {int(n): name for n, name in re.findall(r'\[(\d+)\] = \{ "(\w+)"', read(full))}
        if in_lua != tags:
            problems.append("%s: the tag table differs from record.h's tags: %s" %
                            (path, sorted(set(in_lua.items()) ^ set(tags.items()))))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("def_dirs", nargs="*", help="folders of .def files made by a build")
    opts = ap.parse_args()
    root = os.path.abspath(opts.root)
    ops, names, tags = driver_ops(root), entries(root), record_tags(root)
    known = dict(names)
    known.update(ops)
    problems = []
    files = tracked_files(root)
    defs = 0
    for rel in files:
        # (the check's own test holds changed copies on purpose)
        if not rel.endswith(TEXT_SUFFIXES) or rel.startswith(("fuzz/corpus/", "tests/house/")):
            continue
        full = os.path.join(root, rel)
        if rel.endswith(".def"):
            check_def(full, rel, ops, names, problems)
            defs += 1
        check_text(rel, read(full), known, problems)
    for folder in opts.def_dirs:
        for f in sorted(os.listdir(folder)):
            if f.endswith(".def"):
                check_def(os.path.join(folder, f), os.path.join(folder, f), ops, names, problems)
                defs += 1
    check_index(root, names, problems)
    check_lua(root, tags, problems)
    for p in problems:
        print("check-copies: " + p, file=sys.stderr)
    if problems:
        return 1
    print("check-copies: %d driver operations, %d entries, %d tags; %d .def files and the texts agree" %
          (len(ops), len(names), len(tags), defs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
