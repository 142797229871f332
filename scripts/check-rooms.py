#!/usr/bin/env python3
"""Each room includes only from the rooms it may use (docs/architecture.md).

  check-rooms.py [--root DIR]

A quoted include names a room by its first folder ("trace/read.h"); a bare
name ("sim.h") is the including file's own folder. The library's own rooms
(link/, exchange/, platform/) are reached from src/ alone. Tests, benchmarks,
fuzz targets and the tools may use every room below them, but nothing below
the tools may include from tools/.
"""
import argparse
import os
import re
import subprocess
import sys

LIBRARY = {"link", "exchange", "platform"}
# room -> the rooms it may include from (its own always)
MAY_USE = {
    "include": set(),
    "driver": set(),
    "common": {"include"},
    "src": {"include", "driver"} | LIBRARY,
    "trace": {"common", "driver", "include"},
    "metrics": {"trace", "common", "driver", "include"},
    "sim": {"metrics", "trace", "common", "driver", "include"},
    "tap": {"metrics", "trace", "common", "driver", "include"},
}
SUFFIXES = (".c", ".cpp", ".h")


def files(root):
    p = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                       capture_output=True, text=True)
    if p.returncode == 0:
        return [f for f in p.stdout.split("\0") if f.endswith(SUFFIXES)]
    found = []
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in (".git", "build")]
        found += [os.path.relpath(os.path.join(top, n), root) for n in names if n.endswith(SUFFIXES)]
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    root = os.path.abspath(ap.parse_args().root)
    problems = []
    checked = 0
    for rel in sorted(files(root)):
        parts = rel.split("/")
        room = parts[0]
        if room not in MAY_USE or "tests" in parts:
            continue
        checked += 1
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for number, line in enumerate(text.splitlines(), 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not m:
                continue
            name = m.group(1)
            if "/" not in name:
                if os.path.exists(os.path.join(root, os.path.dirname(rel), name)):
                    continue
                used = "include" if os.path.exists(os.path.join(root, "include", name)) else "?"
            else:
                used = name.split("/")[0]
                if used == room:
                    continue
            if used not in MAY_USE[room]:
                problems.append('%s:%d: %s includes "%s", of %s' %
                                (rel, number, room, name, "no room it may use" if used == "?" else used + "/"))
    for p in problems:
        print("check-rooms: " + p, file=sys.stderr)
    if problems:
        return 1
    print("check-rooms: %d files of %s include only from the rooms they may use" %
          (checked, ", ".join(sorted(MAY_USE))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
