#!/usr/bin/env python3
"""What the headers of a Windows PE file (DLL or EXE) say, read from the
bytes themselves: the machine, the checksum, and for a .NET assembly the CLR
flags and the module's MVID. Used by the build, the package scripts and
their checks.

    pe_file.py machine FILE       prints x86, x64 or the machine's number
    pe_file.py clr FILE           prints the CLR flags: ilonly, 32bitrequired, ...
    pe_file.py checksum FILE      prints the stored and the computed checksum
    pe_file.py set-checksum FILE  stores the computed checksum in FILE

The linker leaves the checksum 0, and the steps after it (stripping the
DWARF, signing) change the file; so it is set last, over the final bytes.
"""
import struct
import sys

MACHINES = {0x14C: "x86", 0x8664: "x64"}
CLR_FLAGS = {0x1: "ilonly", 0x2: "32bitrequired", 0x8: "strongnamesigned", 0x20000: "32bitpreferred"}


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file (no MZ)")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file (no PE signature)")
        self.machine, self.sections_count = struct.unpack_from("<HH", data, self.pe + 4)
        optional_size = struct.unpack_from("<H", data, self.pe + 20)[0]
        self.optional = self.pe + 24
        magic = struct.unpack_from("<H", data, self.optional)[0]
        self.directories = self.optional + (96 if magic == 0x10B else 112)
        self.sections = []
        at = self.optional + optional_size
        for i in range(self.sections_count):
            size, address, raw_size, raw = struct.unpack_from("<IIII", data, at + 40 * i + 8)
            self.sections.append((address, max(size, raw_size), raw))

    def checksum_offset(self):
        # CheckSum sits 64 bytes into the optional header, in PE32 and PE32+ alike.
        return self.optional + 64

    def stored_checksum(self):
        return struct.unpack_from("<I", self.data, self.checksum_offset())[0]

    def computed_checksum(self):
        """The image checksum: the file's 16-bit words summed with the carry
        folded back, the CheckSum field taken as 0, plus the file's length."""
        data = bytes(self.data)
        at = self.checksum_offset()
        data = data[:at] + b"\0\0\0\0" + data[at + 4:]
        if len(data) % 2:
            data += b"\0"
        total = sum(struct.unpack("<%dH" % (len(data) // 2), data))
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        return total + len(self.data)

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError("RVA 0x%x is in no section" % rva)

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def clr_header(self):
        """The offset of the CLI header, or None for a native file."""
        rva, size = self.directory(14)
        return self.offset(rva) if rva and size else None

    def clr_flags(self):
        header = self.clr_header()
        if header is None:
            return None
        return struct.unpack_from("<I", self.data, header + 16)[0]

    def guid_heap(self):
        """(offset, size) of the metadata's #GUID stream, which holds the MVID first."""
        header = self.clr_header()
        root = self.offset(struct.unpack_from("<I", self.data, header + 8)[0])
        version_length = struct.unpack_from("<I", self.data, root + 12)[0]
        at = root + 16 + version_length + 2
        streams = struct.unpack_from("<H", self.data, at)[0]
        at += 2
        for _ in range(streams):
            offset, size = struct.unpack_from("<II", self.data, at)
            end = self.data.index(b"\0", at + 8)
            name = self.data[at + 8:end]
            at = (end + 4) & ~3
            if name == b"#GUID":
                return root + offset, size
        raise ValueError("no #GUID stream")


def set_checksum(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pe = PeFile(bytes(data))
    struct.pack_into("<I", data, pe.checksum_offset(), pe.computed_checksum())
    with open(path, "r+b") as f:
        f.write(bytes(data))


def machine_name(path):
    with open(path, "rb") as f:
        machine = PeFile(f.read()).machine
    return MACHINES.get(machine, "0x%x" % machine)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("machine", "clr", "checksum", "set-checksum"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        if argv[1] == "machine":
            print(machine_name(argv[2]))
        elif argv[1] == "checksum":
            with open(argv[2], "rb") as f:
                pe = PeFile(f.read())
            print("0x%08x 0x%08x" % (pe.stored_checksum(), pe.computed_checksum()))
        elif argv[1] == "set-checksum":
            set_checksum(argv[2])
        else:
            with open(argv[2], "rb") as f:
                flags = PeFile(f.read()).clr_flags()
            if flags is None:
                print("native")
            else:
                print(" ".join(name for bit, name in sorted(CLR_FLAGS.items()) if flags & bit) or "none")
    except (OSError, ValueError, struct.error) as error:
        print("pe_file: %s: %s" % (argv[2], error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
