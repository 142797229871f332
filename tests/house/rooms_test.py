#!/usr/bin/env python3
"""scripts/check-rooms.py passes a tree whose rooms keep to their uses and
fails, naming the file, on each include that crosses a wall.

  rooms_test.py REPO
"""
import os
import subprocess
import sys
import tempfile

# A small tree in the repository's shape: every file includes only what it may.
TREE = {
    "include/plclink.h": "",
    "driver/driver.h": "",
    "common/hex.h": '#include "plclink.h"\n',
    "src/link/link.h": '#include "driver/driver.h"\n#include "plclink.h"\n',
    "src/exchange/wait.cpp": '#include "link/link.h"\n',
    "trace/read.h": '#include "driver/driver.h"\n#include "common/hex.h"\n',
    "sim/sim.h": '#include "driver/driver.h"\n',
    "sim/sim.cpp": '#include "sim.h"\n#include "trace/read.h"\n',
    "tap/exports.cpp": '#include "trace/read.h"\n',
    "tools/plctrace/plctrace.h": "",
    "sim/tests/sim_test.cpp": '#include "link/link.h"\n#include "plctrace.h"\n',
}

# (what, file, the line added to it)
CASES = [
    ("the trace reaching into the tools", "trace/read.h", '#include "wireshark/record.h"'),
    ("the simulator reaching into the library", "sim/sim.cpp", '#include "link/link.h"'),
    ("the driver's contract using another room", "driver/driver.h", '#include "common/hex.h"'),
    ("the library using the trace", "src/exchange/wait.cpp", '#include "trace/read.h"'),
    ("a bare name from another folder", "tap/exports.cpp", '#include "plctrace.h"'),
    ("common/ using the library", "common/hex.h", '#include "platform/platform.h"'),
]


def write(tree, files):
    for rel, text in files.items():
        path = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def check(repo, tree):
    return subprocess.run([sys.executable, os.path.join(repo, "scripts/check-rooms.py"), "--root", tree],
                          capture_output=True, text=True)


def main(repo):
    failures = []
    with tempfile.TemporaryDirectory() as base:
        tree = tempfile.mkdtemp(dir=base)
        write(tree, TREE)
        p = check(repo, tree)
        if p.returncode != 0:
            failures.append("the tree that keeps to its rooms fails:\n" + p.stderr)
        for what, rel, line in CASES:
            tree = tempfile.mkdtemp(dir=base)
            write(tree, TREE)
            with open(os.path.join(tree, rel), "a") as f:
                f.write(line + "\n")
            p = check(repo, tree)
            if p.returncode != 1 or rel not in p.stderr:
                failures.append("%s: not caught (exit %d):\n%s%s" % (what, p.returncode, p.stdout, p.stderr))
    for f in failures:
        print("rooms_test: " + f, file=sys.stderr)
    if not failures:
        print("rooms_test: %d crossings caught, the tree that keeps to its rooms passes" % len(CASES))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
