#!/usr/bin/env python3
"""scripts/check-copies.py catches a changed ordinal or tag in each kind of copy.

  copies_test.py REPO

Each case copies the files the check reads from REPO into a scratch tree,
changes one number in one copy (the text must really change), and expects the
check to fail naming that file; the unchanged scratch tree must pass. The
copies are the repository's own, so a check that stops recognising one of
them fails here too.
"""
import os
import shutil
import subprocess
import sys
import tempfile

LISTS = ["driver/driver.h", "common/entries.h", "tools/plctrace/wireshark/record.h"]
COPIES = ["include/plclink.h", "docs/index.md", "docs/UNITO.md", "docs/UNITI_TIMEOUT.md", "docs/HPFS_Req.md",
          "docs/tap.md", "tools/plctrace/wireshark/plclink.lua"]

# A .def written by hand, as a test double's was before the build made them.
HAND_DEF = """; A double's exports.
LIBRARY driver_client.dll
EXPORTS
    Drv_Open@12            = Fake_Open@12 @1
    Drv_Poll@4             = Fake_Poll@4 @7
    Get_Port@4             = Fake_Get_Port@4 @20
"""
LIBRARY_DEF = """LIBRARY plclink.dll
EXPORTS
""" + "".join("    %s @%d\n" % pair for pair in [
    ("Get_Ident@0", 1), ("Open_Unite@0", 2), ("Close_Unite@0", 3), ("Get_Port@4", 4), ("Free_Port@4", 5),
    ("UNITO@8", 6), ("UNITI@8", 7), ("HPFS_Req@4", 8), ("HPFS_Req2@4 = HPFS_Req@4", 9), ("HPFS_Req3@8", 10),
    ("UNITObis@4", 11), ("SetPLCTool@4", 12), ("ShutDownPCNC@0", 13), ("UNITI_2@12", 14),
    ("UNITI_TIMEOUT@12", 15), ("UNITO_TIMEOUT@12", 16), ("UNITOL@8", 17)])

# (what, file, text, changed text)
CASES = [
    ("a driver operation in a hand-written .def", "tests/double/driver_client.def",
     "Fake_Poll@4 @7", "Fake_Poll@4 @3"),
    ("an unknown driver operation in a .def", "tests/double/driver_client.def",
     "Drv_Poll@4 ", "Drv_Pol@4 "),
    ("a driver operation in a made .def", "made/X_UTW2.def", "Drv_Send_Timed @15 NONAME", "Drv_Send_Timed @16 NONAME"),
    ("an entry in the library's .def", "made/plclink.def", "UNITO@8 @6", "UNITO@8 @7"),
    ("an entry left out of the library's .def", "made/plclink.def", "    UNITOL@8 @17\n", ""),
    ("an entry named in the header", "include/plclink.h", "UNITO (ordinal 6)", "UNITO (ordinal 7)"),
    ("the second name in the header", "include/plclink.h", "HPFS_Req2 (ordinal 9)", "HPFS_Req2 (ordinal 10)"),
    ("an entry's declaration on its page", "docs/UNITO.md", "/* ordinal 6 */", "/* ordinal 16 */"),
    ("a declaration over two lines", "docs/UNITI_TIMEOUT.md", "/* ordinal 15 */", "/* ordinal 5 */"),
    ("the reference's ordinal table", "docs/index.md", "| 6 | [`UNITO`]", "| 7 | [`UNITO`]"),
    ("a driver operation named in a page", "docs/tap.md", "Drv_Send_Timed (ordinal 15)",
     "Drv_Send_Timed (ordinal 14)"),
    ("the dissector's tag table", "tools/plctrace/wireshark/plclink.lua", '[9] = { "data"', '[30] = { "data"'),
    ("a tag's name in the dissector", "tools/plctrace/wireshark/plclink.lua", '"late_of"', '"late_off"'),
]


def check(tree):
    script = os.path.join(REPO, "scripts/check-copies.py")
    return subprocess.run([sys.executable, script, "--root", tree, os.path.join(tree, "made")],
                          capture_output=True, text=True)


def scratch(base):
    tree = tempfile.mkdtemp(dir=base)
    for rel in LISTS + COPIES:
        os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
        shutil.copy(os.path.join(REPO, rel), os.path.join(tree, rel))
    os.makedirs(os.path.join(tree, "tests/double"))
    with open(os.path.join(tree, "tests/double/driver_client.def"), "w") as f:
        f.write(HAND_DEF)
    os.makedirs(os.path.join(tree, "made"))
    with open(os.path.join(tree, "made/plclink.def"), "w") as f:
        f.write(LIBRARY_DEF)
    with open(os.path.join(tree, "made/X_UTW2.def"), "w") as f:
        f.write("LIBRARY X_UTW2.dll\nEXPORTS\n    Drv_Open @1 NONAME\n    Drv_Send_Timed @15 NONAME\n")
    return tree


def main():
    failures = []
    with tempfile.TemporaryDirectory() as base:
        p = check(scratch(base))
        if p.returncode != 0:
            failures.append("the unchanged copies fail:\n" + p.stderr)
        for what, rel, text, changed in CASES:
            tree = scratch(base)
            path = os.path.join(tree, rel)
            with open(path) as f:
                before = f.read()
            if text not in before:
                failures.append("%s: %r is no longer in %s" % (what, text, rel))
                continue
            with open(path, "w") as f:
                f.write(before.replace(text, changed, 1))
            p = check(tree)
            if p.returncode != 1 or os.path.basename(rel) not in p.stderr:
                failures.append("%s: not caught (exit %d):\n%s%s" % (what, p.returncode, p.stdout, p.stderr))
    for f in failures:
        print("copies_test: " + f, file=sys.stderr)
    if not failures:
        print("copies_test: %d changed copies caught, the unchanged ones pass" % len(CASES))
    return 1 if failures else 0


if __name__ == "__main__":
    REPO = os.path.abspath(sys.argv[1])
    sys.exit(main())
