#!/usr/bin/env python3
"""The PE checksum of scripts/pe_file.py against osslsigncode's, which
computes it on its own, for small images of both kinds (PE32, PE32+): the
stored value must not count, and set-checksum must store what verify
expects."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import pe_file  # noqa: E402


def Image(magic, machine, stored, body):
    """A minimal PE image: DOS header, PE signature, COFF header, optional
    header (magic 0x10B or 0x20B), no sections, then body."""
    optional_size = 224 if magic == 0x10B else 240
    dos = bytearray(64)
    dos[:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    coff = struct.pack("<HHIIIHH", machine, 0, 0, 0, 0, optional_size, 0x2022)
    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, magic)
    struct.pack_into("<II", optional, 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<I", optional, 64, stored)
    struct.pack_into("<I", optional, 92 if magic == 0x10B else 108, 16)  # data directories
    data = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + body
    return data + bytes(-len(data) % 512)


def Osslsigncode(path):
    out = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True, text=True)
    text = out.stdout + out.stderr
    calculated = re.search(r"Calculated PE checksum: *([0-9A-Fa-f]+)", text)
    current = re.search(r"(?:Current )?PE checksum *: *([0-9A-Fa-f]+)", text)
    return (int(current.group(1), 16) if current else None, int(calculated.group(1), 16) if calculated else None)


@unittest.skipUnless(shutil.which("osslsigncode"), "osslsigncode is not installed")
class Checksum(unittest.TestCase):
    CASES = [
        ("PE32, nothing stored", 0x10B, 0x14C, 0, b""),
        ("PE32, a wrong value stored", 0x10B, 0x14C, 0xDEADBEEF, bytes(range(256)) * 7),
        ("PE32+, a wrong value stored", 0x20B, 0x8664, 1, b"\xff" * 3000),
        ("PE32+, words that carry", 0x20B, 0x8664, 0, b"\xff\xff" * 40000),
    ]

    def test_cases(self):
        for name, magic, machine, stored, body in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "image.dll")
                with open(path, "wb") as f:
                    f.write(Image(magic, machine, stored, body))
                with open(path, "rb") as f:
                    computed = pe_file.PeFile(f.read()).computed_checksum()
                current, expected = Osslsigncode(path)
                self.assertEqual(current, stored)
                if stored != expected:
                    self.assertEqual(computed, expected)
                pe_file.set_checksum(path)
                with open(path, "rb") as f:
                    image = pe_file.PeFile(f.read())
                self.assertEqual(image.stored_checksum(), computed)
                self.assertEqual(Osslsigncode(path)[0], computed)
                self.assertIsNone(Osslsigncode(path)[1], "osslsigncode still finds the checksum wrong")

    def test_one_byte_changes_it(self):
        data = bytearray(Image(0x10B, 0x14C, 0, b"\x01" * 100))
        before = pe_file.PeFile(bytes(data)).computed_checksum()
        data[-1] ^= 0x40
        self.assertNotEqual(pe_file.PeFile(bytes(data)).computed_checksum(), before)


if __name__ == "__main__":
    unittest.main()
