#!/usr/bin/env python3
"""The cases of the kit's text handling: scripts/kit-texts.py (passages of
the repository and of optional parts) and scripts/check-kit-texts.py (what
a user of the unpacked kit would stumble over). Each case of the checker
changes one page of a small kit that passes, and must give exactly the
finding it names (or none)."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
CHECKER = os.path.join(SCRIPTS, "check-kit-texts.py")


def Load(name):
    spec = importlib.util.spec_from_file_location(name.replace("-", "_"), os.path.join(SCRIPTS, name))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


kit_texts = Load("kit-texts.py")


def Read(path):
    with open(path, newline="") as f:
        return f.read()

BASE_README = """# The kit

See [the tap](docs/tap.md#putting-it-in), [the header](include/plclink.h),
the [licence](LICENSE) and [a site](https://example.com/x/y).
Run `tools\\plcmsg.exe` or `x64\\tools\\plcmsg.exe`; make sure of it.
"""
BASE_TAP = """# The tap

## Putting it in

Back to [the README](../README.md), [itself](#the-tap).
"""
# (what the README gets instead of its last line, the finding, or None)
CHECKER_CASES = [
    ("as it is", None, None),
    ("a missing page", "See [x](docs/trace-format.md).", "the link docs/trace-format.md leads to nothing"),
    ("a missing heading", "See [x](docs/tap.md#settings).", "docs/tap.md has no heading #settings"),
    ("a link outside", "See [x](../plclink/README.md).", "the link ../plclink/README.md leads to nothing"),
    ("a build tree", "Copy it from `build/win64/bin/`.", "a build tree (build/)"),
    ("make", "Run `make dist` first.", "a make command"),
    ("make alone", "Run `make`.", "a make command"),
    ("make in words", "This makes it; make sure, make a copy.", None),
    ("ctest", "ctest --preset native -R dotnet", "ctest"),
    ("cmake", "The version is in CMakeLists.txt.", "CMake"),
    ("scripts", "Use scripts/wine-run.sh for it.", "the repository's scripts/"),
    ("ci", "As .ci/run does.", "the repository's .ci"),
    ("a repository path", "Its codes are in common/result_codes.h.", "names common/result_codes.h"),
    ("a repository file", "Its codes are in result_codes.h.", "names the repository's result_codes.h"),
    ("a file the kit has", "It reads plcsim.conf, then examples/plcsim.conf.", None),
    ("a path of one architecture only", "Use simulator\\X_UTW2.dll.", "names simulator/X_UTW2.dll"),
    ("a path from the page's folder", "The header: ../include/plclink.h.", "../include/plclink.h leads outside the kit"),
    ("a placeholder", "Install packages\\PlcLink.<version>.nupkg.", "names packages/PlcLink.9.8.7.nupkg"),
    ("an absolute path", "Copy it to C:\\Hmi\\tools\\ or /opt/tools/x.", None),
    ("an escape in a C string", 'puts("read the src\\n");', None),
    ("a path after an escape-like name", "Its code is in src\\nothing.cpp.", "names src/nothing.cpp"),
    ("a marker left", "<!-- repo-only -->", "a passage marker is left"),
    ("a kit-only marker left", "kit-only -->", "a passage marker is left"),
    ("a placeholder left", "Published by @PLCLINK_PUBLISHER@.", "a placeholder is left: @PLCLINK_PUBLISHER@"),
    ("the developers' tests", "This is how the tests make the trace rotate.", "what the developers' tests do"),
    ("not possible for them", "A run on Windows was not possible there.", "what was not possible"),
    ("not at hand", "No VB.NET compiler was at hand.", "what was at hand"),
    ("a signing variable", "unsigned (PLCLINK_SIGN_PFX was not set)", "a variable that makes the kit"),
    ("tests for the developers", "This example is not compiled by the tests.", "what the developers' tests do"),
    ("the customer's own tests", "Your tests run without a PLC; it is possible to test one port.", None),
    ("the library's tests of its arguments", "The tests run in this order: the port, then the length.", None),
]


def Make_Kit(root):
    kit = os.path.join(root, "plclink-9.8.7-windows")
    repo = os.path.join(root, "repo")
    files = {
        "README.md": BASE_README,
        "LICENSE": "MIT\n",
        "docs/tap.md": BASE_TAP,
        "include/plclink.h": "/* docs/tap.md */\n",
        "examples/plcsim.conf": "36 06 => 66 06\n",
        "x86/tools/plcmsg.exe": "MZ\0\0",
        "x64/tools/plcmsg.exe": "MZ\0\0",
        "x64/simulator/X_UTW2.dll": "MZ\0\0",
    }
    for rel, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(kit, rel)), exist_ok=True)
        with open(os.path.join(kit, rel), "w", newline="") as f:
            f.write(text)
    for rel in ("Makefile", "common/result_codes.h", "src/link.cpp", "scripts/wine-run.sh",
                "examples/plcsim.conf", "docs/tap.md"):
        os.makedirs(os.path.dirname(os.path.join(repo, rel)) or repo, exist_ok=True)
        with open(os.path.join(repo, rel), "w") as f:
            f.write("PRESETS := native win64\n.PHONY: test dist\ndist:\n" if rel == "Makefile" else "x\n")
    return kit, repo


class Checker(unittest.TestCase):
    def test_cases(self):
        for name, line, finding in CHECKER_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                kit, repo = Make_Kit(root)
                if line is not None:
                    readme = BASE_README.rsplit("\n", 2)[0] + "\n" + line + "\n"
                    with open(os.path.join(kit, "README.md"), "w") as f:
                        f.write(readme)
                run = subprocess.run([sys.executable, CHECKER, kit, "--repo", repo, "--version", "9.8.7"],
                                     capture_output=True, text=True)
                findings = [l.strip() for l in run.stderr.splitlines()[1:]]
                if finding is None:
                    self.assertEqual(run.returncode, 0, run.stderr)
                else:
                    self.assertEqual(run.returncode, 1, run.stdout)
                    self.assertEqual(len(findings), 1, run.stderr)
                    self.assertIn(finding, findings[0])
                    self.assertTrue(findings[0].startswith("README.md:"), findings[0])


class Passages(unittest.TestCase):
    FILES = ["README.md", "packages/PlcLink.1.0.0.nupkg", "docs/tap.md"]

    def test_passages(self):
        cases = [
            ("repo-only left out",
             "a\n<!-- repo-only -->\nb\n<!-- end repo-only -->\nc\n", "a\nc\n"),
            ("a part the kit holds kept",
             "a\n<!-- kit-part packages/PlcLink.*.nupkg -->\nb\n<!-- end kit-part -->\nc\n", "a\nb\nc\n"),
            ("a part it lacks left out",
             "a\n<!-- kit-part wireshark/plclink.lua -->\nb\n<!-- end kit-part -->\nc\n", "a\nc\n"),
            ("* within a name only",
             "<!-- kit-part packages/*.lua -->\nb\n<!-- end kit-part -->\n", ""),
            ("kit-only shown",
             "a\n<!-- kit-only\nb [x](../y.md)\nkit-only -->\nc\n", "a\nb [x](../y.md)\nc\n"),
            ("line ends kept", "a\r\n<!-- repo-only -->\r\nb\r\n<!-- end repo-only -->\r\nc\r\n", "a\r\nc\r\n"),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(kit_texts.Kit_Text(text, self.FILES), expected)

    def test_faulty_markers(self):
        cases = [
            ("not ended", "<!-- repo-only -->\nb\n", "not ended"),
            ("an end alone", "b\n<!-- end repo-only -->\n", "without its start"),
            ("the wrong end", "<!-- repo-only -->\nb\n<!-- end kit-part -->\n", "without its start"),
            ("nested", "<!-- repo-only -->\n<!-- kit-part a -->\n", "inside"),
            ("not alone on its line", "text <!-- repo-only -->\nb\n<!-- end repo-only -->\n", "alone on its line"),
            ("a part without a path", "<!-- kit-part -->\nb\n<!-- end kit-part -->\n", "needs a path"),
            ("kit-only not ended", "<!-- kit-only\nb\n", "not ended"),
            ("kit-only with a comment inside", "<!-- kit-only\nb <!-- c -->\nkit-only -->\n", "holds no comment"),
            ("kit-only end alone", "b\nkit-only -->\n", "without its start"),
            ("a part outside the kit", "<!-- kit-part ../x -->\nb\n<!-- end kit-part -->\n", "needs a path"),
        ]
        for name, text, error in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError) as caught:
                    kit_texts.Kit_Text(text, self.FILES, "page.md")
                self.assertIn(error, str(caught.exception))
                self.assertTrue(str(caught.exception).startswith("page.md:"))

    def test_the_tree(self):
        # The script rewrites the pages of a tree in place and leaves other files alone.
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            page = "a\n<!-- repo-only -->\nb\n<!-- end repo-only -->\n"
            other = "<!-- repo-only -->\n"
            for rel, text in (("docs/p.md", page), ("docs/p.txt", other)):
                with open(os.path.join(root, rel), "w") as f:
                    f.write(text)
            subprocess.run([sys.executable, os.path.join(SCRIPTS, "kit-texts.py"), root], check=True)
            self.assertEqual(Read(os.path.join(root, "docs/p.md")), "a\n")
            self.assertEqual(Read(os.path.join(root, "docs/p.txt")), other)
            with open(os.path.join(root, "docs/q.md"), "w") as f:
                f.write("<!-- kit-part x -->\n")
            run = subprocess.run([sys.executable, os.path.join(SCRIPTS, "kit-texts.py"), root],
                                 capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("docs/q.md:1", run.stderr)


if __name__ == "__main__":
    unittest.main()
