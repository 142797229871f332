#!/usr/bin/env python3
"""scripts/cli_metadata.py's retargeting on small programs compiled by
Mono's mcs as the package's .NET Standard build is: against the
netstandard facade and the 4.7.1 assemblies it forwards to. A program
retargeted to netstandard alone must still run under Mono with the types
of all three assemblies; one it cannot retarget is refused, not damaged;
a retargeted one is left as it is."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import cli_metadata  # noqa: E402

MONO = "/usr/lib/mono/4.7.1-api"
REFERENCES = ["mscorlib.dll", "System.dll", "System.Core.dll", "Facades/netstandard.dll"]
# mscorlib (Console, List), System (Uri), System.Core (Enumerable, HashSet).
ALL_THREE = """
using System;
using System.Collections.Generic;
using System.Linq;
static class P {
    static int Main() {
        var seen = new HashSet<int>(new List<int> { 3, 1, 3 });
        Console.WriteLine(new Uri("http://plc/a").Host + " " + seen.Sum() + " " + Enumerable.Range(1, 3).Max());
        return 0;
    }
}
"""
MSCORLIB_ONLY = """
static class P { static int Main() { System.Console.WriteLine("x"); return 0; } }
"""


def Compile(work, source):
    with open(os.path.join(work, "p.cs"), "w") as f:
        f.write(source)
    subprocess.run(["mcs", "-nologo", "-noconfig", "-nostdlib", "-out:p.exe"] +
                   ["-r:" + os.path.join(MONO, r) for r in REFERENCES] + ["p.cs"],
                   cwd=work, check=True, capture_output=True)
    with open(os.path.join(work, "p.exe"), "rb") as f:
        return bytearray(f.read())


def References(path):
    out = subprocess.run(["monodis", "--assemblyref", path], capture_output=True, text=True, check=True).stdout
    return sorted(line.split("=", 1)[1] for line in out.splitlines() if line.strip().startswith("Name="))


@unittest.skipUnless(shutil.which("mcs") and shutil.which("mono") and os.path.isdir(MONO), "Mono is not installed")
class Retarget(unittest.TestCase):
    def test_runs_through_netstandard(self):
        with tempfile.TemporaryDirectory() as work:
            data = Compile(work, ALL_THREE)
            path = os.path.join(work, "p.exe")
            self.assertEqual(References(path), ["System", "System.Core", "mscorlib"])
            cli_metadata.retarget_to_netstandard(data)
            with open(path, "wb") as f:
                f.write(bytes(data))
            self.assertEqual(References(path), ["netstandard"])
            run = subprocess.run(["mono", path], capture_output=True, text=True, timeout=60)
            self.assertEqual((run.returncode, run.stdout.strip()), (0, "plc 4 3"), run.stderr)
            # Retargeted already: the same bytes.
            again = bytearray(data)
            cli_metadata.retarget_to_netstandard(again)
            self.assertEqual(again, data)

    def test_refused_when_no_name_fits(self):
        with tempfile.TemporaryDirectory() as work:
            data = Compile(work, MSCORLIB_ONLY)
            before = bytes(data)
            with self.assertRaises(ValueError) as caught:
                cli_metadata.retarget_to_netstandard(data)
            self.assertIn("can become netstandard", str(caught.exception))
            self.assertEqual(bytes(data), before)


if __name__ == "__main__":
    unittest.main()
