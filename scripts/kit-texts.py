#!/usr/bin/env python3
"""Makes the pages of a kit tree read as the kit's: kit-texts.py TREE

The pages (*.md) are written once, for the repository and the kit alike;
two kinds of passage, each between marker lines of its own, differ:

  <!-- repo-only -->            ... <!-- end repo-only -->
      about the repository (its build trees, its tests): left out of the kit;
  <!-- kit-part PATH -->        ... <!-- end kit-part -->
      about an optional part of the kit: kept when the kit holds PATH (a
      path in the kit, * matching within a name), else left out;
  <!-- kit-only                 ... kit-only -->
      for the kit alone (a link that leads somewhere only in the kit): a
      comment in the repository, shown in the kit.

The marker lines themselves go. A marker that is not alone on its line,
unbalanced or nested is an error, so that no passage leaks by a typo.
"""
import fnmatch
import os
import re
import sys

MARKER = re.compile(r"<!--\s*(end\s+)?(repo-only|kit-part)\b([^>]*)-->")
KIT_ONLY_START = re.compile(r"<!--\s*kit-only\s*$")
KIT_ONLY_END = re.compile(r"^\s*kit-only\s*-->")


def Kit_Files(tree):
    out = []
    for root, _, files in os.walk(tree):
        for name in files:
            out.append(os.path.relpath(os.path.join(root, name), tree).replace(os.sep, "/"))
    return out


def Holds(files, pattern):
    return any(fnmatch.fnmatchcase(f, pattern) and f.count("/") == pattern.count("/") for f in files)


def Kit_Text(text, files, where="text"):
    """The text with repo-only passages left out and kit-part passages
    resolved; raises ValueError naming the line of a faulty marker."""
    out = []
    open_kind = None  # the passage we are in: (kind, keep, line number)
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        bare = line.rstrip("\r\n")
        if KIT_ONLY_START.search(bare) or KIT_ONLY_END.search(bare):
            start = bool(KIT_ONLY_START.search(bare))
            if bare.strip() != ("<!-- kit-only" if start else "kit-only -->"):
                raise ValueError("%s:%d: a marker must stand alone on its line" % (where, number))
            if start and open_kind is not None:
                raise ValueError("%s:%d: kit-only inside the %s passage of line %d" % (where, number, open_kind[0], open_kind[2]))
            if not start and (open_kind is None or open_kind[0] != "kit-only"):
                raise ValueError("%s:%d: end of kit-only without its start" % (where, number))
            open_kind = ("kit-only", True, number) if start else None
            continue
        m = MARKER.search(line)
        if open_kind is not None and open_kind[0] == "kit-only" and ("-->" in line or m):
            raise ValueError("%s:%d: a kit-only passage holds no comment or marker" % (where, number))
        if not m:
            if open_kind is None or open_kind[1]:
                out.append(line)
            continue
        if line.strip() != m.group(0):
            raise ValueError("%s:%d: a marker must stand alone on its line" % (where, number))
        end, kind, arg = bool(m.group(1)), m.group(2), m.group(3).strip()
        if end:
            if open_kind is None or open_kind[0] != kind:
                raise ValueError("%s:%d: end of %s without its start" % (where, number, kind))
            open_kind = None
            continue
        if open_kind is not None:
            raise ValueError("%s:%d: %s inside the %s passage of line %d" % (where, number, kind, open_kind[0], open_kind[2]))
        if kind == "repo-only":
            if arg:
                raise ValueError("%s:%d: repo-only takes nothing after it" % (where, number))
            open_kind = (kind, False, number)
        else:
            if not arg or arg.startswith("/") or ".." in arg.split("/"):
                raise ValueError("%s:%d: kit-part needs a path in the kit" % (where, number))
            open_kind = (kind, Holds(files, arg), number)
    if open_kind is not None:
        raise ValueError("%s:%d: %s passage not ended" % (where, open_kind[2], open_kind[0]))
    return "".join(out)


def main():
    tree = sys.argv[1]
    files = Kit_Files(tree)
    errors = []
    for rel in sorted(files):
        if not rel.endswith(".md"):
            continue
        path = os.path.join(tree, rel)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        try:
            kit = Kit_Text(text, files, rel)
        except ValueError as e:
            errors.append(str(e))
            continue
        if kit != text:
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(kit)
    if errors:
        sys.exit("kit-texts: " + "\n  ".join(errors))


if __name__ == "__main__":
    main()
