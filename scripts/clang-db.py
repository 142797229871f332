#!/usr/bin/env python3
"""A build tree's compile commands as clang-tidy reads them.

  clang-db.py TREE OUT_DIR [--with-tests] [--target TRIPLE]

Writes OUT_DIR/compile_commands.json: the tree's commands for the
repository's own C and C++ sources (generated ones and resources left out), without GCC's own
options and without -Werror (clang's warnings are not GCC's), with --target
for a cross tree. The tests' sources only with --with-tests. Prints the
number of files kept.
"""
import glob
import json
import os
import re
import shlex
import sys

GCC_ONLY = {"-mstringop-strategy=libcall", "-Werror"}
# Google Benchmark's registration hands its objects to the library for good,
# which the analyzer takes for a leak.
NOT_LINTED = re.compile(r"(^|/)tests?/|^bench/exchange_bench\.cpp$")


def cross_includes(target):
    found = sorted(glob.glob("/usr/lib/gcc/%s/*-posix" % target))
    if not found:
        return []
    cxx = found[-1] + "/include/c++"
    return ["-isystem", cxx, "-isystem", cxx + "/" + target, "-isystem", cxx + "/backward"]


def main():
    args = sys.argv[1:]
    with_tests = "--with-tests" in args
    target = None
    if "--target" in args:
        target = args[args.index("--target") + 1]
    tree, out = args[0], args[1]
    root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    kept = []
    for e in json.load(open(os.path.join(tree, "compile_commands.json"))):
        rel = os.path.relpath(os.path.join(e["directory"], e["file"]), root)
        if not rel.endswith((".c", ".cpp")) or rel.startswith(("..", "build/")) or \
                (not with_tests and NOT_LINTED.search(rel)):
            continue
        words = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        words = [w for w in words if w not in GCC_ONLY]
        if target:
            # clang's driver for the target, with the cross GCC's libstdc++ (as the kit trees have it)
            words[0] = "clang++" if e["file"].endswith(".cpp") else "clang"
            words[1:1] = ["--target=" + target] + cross_includes(target)
        kept.append({"directory": e["directory"], "file": e["file"], "arguments": words})
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "compile_commands.json"), "w") as f:
        json.dump(kept, f, indent=1)
    print(len(kept))


if __name__ == "__main__":
    main()
