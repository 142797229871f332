"""The metadata tables of a .NET assembly, read from its bytes, and the one
change the NuGet package needs of them: retarget_to_netstandard().

Mono ships the .NET Standard 2.0 reference assembly only as a facade that
forwards every type to mscorlib, System and System.Core; a library compiled
against it therefore references those three, as a .NET Framework assembly
does. A .NET Standard library references netstandard alone, and the runtime
(.NET Framework 4.6.1 and later, .NET Core, Mono) maps each of its types to
the assembly that holds it there. retarget_to_netstandard() turns the first
kind into the second: every type reference is resolved through one
assembly reference, netstandard 2.0.0.0, and the others are removed.
Nothing else in the file moves.
"""
import struct

import pe_file

MODULE, TYPE_REF, TYPE_DEF, FIELD, METHOD_DEF, PARAM, MEMBER_REF = 0x00, 0x01, 0x02, 0x04, 0x06, 0x08, 0x0A
CUSTOM_ATTRIBUTE, DECL_SECURITY, STANDALONE_SIG, EVENT, PROPERTY = 0x0C, 0x0E, 0x11, 0x14, 0x17
MODULE_REF, TYPE_SPEC, ASSEMBLY, ASSEMBLY_REF = 0x1A, 0x1B, 0x20, 0x23
FILE, EXPORTED_TYPE, MANIFEST_RESOURCE, GENERIC_PARAM, METHOD_SPEC, GENERIC_PARAM_CONSTRAINT = (
    0x26, 0x27, 0x28, 0x2A, 0x2B, 0x2C)
INTERFACE_IMPL = 0x09

# Coded indices: the tables they may point into, in tag order (None: unused tag).
TYPE_DEF_OR_REF = (TYPE_DEF, TYPE_REF, TYPE_SPEC)
RESOLUTION_SCOPE = (MODULE, MODULE_REF, ASSEMBLY_REF, TYPE_REF)
HAS_CUSTOM_ATTRIBUTE = (METHOD_DEF, FIELD, TYPE_REF, TYPE_DEF, PARAM, INTERFACE_IMPL, MEMBER_REF, MODULE,
                        DECL_SECURITY, PROPERTY, EVENT, STANDALONE_SIG, MODULE_REF, TYPE_SPEC, ASSEMBLY,
                        ASSEMBLY_REF, FILE, EXPORTED_TYPE, MANIFEST_RESOURCE, GENERIC_PARAM,
                        GENERIC_PARAM_CONSTRAINT, METHOD_SPEC)
CUSTOM_ATTRIBUTE_TYPE = (None, None, METHOD_DEF, MEMBER_REF, None)
MEMBER_REF_PARENT = (TYPE_DEF, TYPE_REF, MODULE_REF, METHOD_DEF, TYPE_SPEC)
HAS_CONSTANT = (FIELD, PARAM, PROPERTY)
HAS_FIELD_MARSHAL = (FIELD, PARAM)
HAS_DECL_SECURITY = (TYPE_DEF, METHOD_DEF, ASSEMBLY)
HAS_SEMANTICS = (EVENT, PROPERTY)
METHOD_DEF_OR_REF = (METHOD_DEF, MEMBER_REF)
MEMBER_FORWARDED = (FIELD, METHOD_DEF)
IMPLEMENTATION = (FILE, ASSEMBLY_REF, EXPORTED_TYPE)
TYPE_OR_METHOD_DEF = (TYPE_DEF, METHOD_DEF)

# Each table's columns: "1", "2", "4" a fixed width in bytes; "s", "g", "b"
# an index into #Strings, #GUID, #Blob; a table number a simple index; a
# tuple a coded index.
SCHEMA = {
    0x00: ("2", "s", "g", "g", "g"),
    0x01: (RESOLUTION_SCOPE, "s", "s"),
    0x02: ("4", "s", "s", TYPE_DEF_OR_REF, FIELD, METHOD_DEF),
    0x03: (FIELD,),
    0x04: ("2", "s", "b"),
    0x05: (METHOD_DEF,),
    0x06: ("4", "2", "2", "s", "b", PARAM),
    0x07: (PARAM,),
    0x08: ("2", "2", "s"),
    0x09: (TYPE_DEF, TYPE_DEF_OR_REF),
    0x0A: (MEMBER_REF_PARENT, "s", "b"),
    0x0B: ("1", "1", HAS_CONSTANT, "b"),
    0x0C: (HAS_CUSTOM_ATTRIBUTE, CUSTOM_ATTRIBUTE_TYPE, "b"),
    0x0D: (HAS_FIELD_MARSHAL, "b"),
    0x0E: ("2", HAS_DECL_SECURITY, "b"),
    0x0F: ("2", "4", TYPE_DEF),
    0x10: ("4", FIELD),
    0x11: ("b",),
    0x12: (TYPE_DEF, EVENT),
    0x13: (EVENT,),
    0x14: ("2", "s", TYPE_DEF_OR_REF),
    0x15: (TYPE_DEF, PROPERTY),
    0x16: (PROPERTY,),
    0x17: ("2", "s", "b"),
    0x18: ("2", METHOD_DEF, HAS_SEMANTICS),
    0x19: (TYPE_DEF, METHOD_DEF_OR_REF, METHOD_DEF_OR_REF),
    0x1A: ("s",),
    0x1B: ("b",),
    0x1C: ("2", MEMBER_FORWARDED, "s", MODULE_REF),
    0x1D: ("4", FIELD),
    0x1E: ("4", "4"),
    0x1F: ("4",),
    0x20: ("4", "2", "2", "2", "2", "4", "b", "s", "s"),
    0x21: ("4",),
    0x22: ("4", "4", "4"),
    0x23: ("2", "2", "2", "2", "4", "b", "s", "s", "b"),
    0x24: ("4", ASSEMBLY_REF),
    0x25: ("4", "4", "4", ASSEMBLY_REF),
    0x26: ("4", "s", "b"),
    0x27: ("4", "4", "s", "s", IMPLEMENTATION),
    0x28: ("4", "4", "s", IMPLEMENTATION),
    0x29: (TYPE_DEF, TYPE_DEF),
    0x2A: ("2", "2", TYPE_OR_METHOD_DEF, "s"),
    0x2B: (METHOD_DEF_OR_REF, "b"),
    0x2C: (GENERIC_PARAM, TYPE_DEF_OR_REF),
}

# netstandard, Version=2.0.0.0, PublicKeyToken=cc7b13ffcd2ddd51
NETSTANDARD = "netstandard"
NETSTANDARD_VERSION = (2, 0, 0, 0)
NETSTANDARD_TOKEN = bytes.fromhex("cc7b13ffcd2ddd51")


def _tag_bits(tables):
    return max(1, (len(tables) - 1).bit_length())


class Metadata:
    """The #~ stream's tables of an assembly, with each row's columns."""

    def __init__(self, data):
        self.data = data
        pe = pe_file.PeFile(bytes(data))
        header = pe.clr_header()
        if header is None:
            raise ValueError("not a .NET assembly")
        root = pe.offset(struct.unpack_from("<I", data, header + 8)[0])
        version_length = struct.unpack_from("<I", data, root + 12)[0]
        at = root + 16 + version_length + 2
        self.streams = {}
        count = struct.unpack_from("<H", data, at)[0]
        at += 2
        for _ in range(count):
            offset, size = struct.unpack_from("<II", data, at)
            end = data.index(b"\0", at + 8)
            self.streams[bytes(data[at + 8:end]).decode("ascii")] = (root + offset, size)
            at = (end + 4) & ~3
        if "#~" not in self.streams:
            raise ValueError("no #~ stream (uncompressed metadata is not read here)")
        self.tables_at, self.tables_size = self.streams["#~"]
        heap_sizes = data[self.tables_at + 6]
        self.widths = {"s": 4 if heap_sizes & 1 else 2, "g": 4 if heap_sizes & 2 else 2,
                       "b": 4 if heap_sizes & 4 else 2}
        valid = struct.unpack_from("<Q", data, self.tables_at + 8)[0]
        self.rows = {}
        at = self.tables_at + 24
        self.counts_at = {}
        for table in range(64):
            if valid >> table & 1:
                self.counts_at[table] = at
                self.rows[table] = struct.unpack_from("<I", data, at)[0]
                at += 4
        unknown = set(self.rows) - set(SCHEMA)
        if unknown:
            raise ValueError("tables this reader does not know: %s" % sorted(unknown))
        self.start = {}
        for table in sorted(self.rows):
            self.start[table] = at
            at += self.rows[table] * self.row_size(table)
        self.end = at

    def column_width(self, column):
        if isinstance(column, str):
            return int(column) if column.isdigit() else self.widths[column]
        if isinstance(column, tuple):
            largest = max(self.rows.get(t, 0) for t in column if t is not None)
            return 2 if largest < 1 << (16 - _tag_bits(column)) else 4
        return 2 if self.rows.get(column, 0) < 1 << 16 else 4

    def row_size(self, table):
        return sum(self.column_width(c) for c in SCHEMA[table])

    def _column_at(self, table, row, column):
        """(offset, width) of a column of a row (rows count from 1)."""
        at = self.start[table] + (row - 1) * self.row_size(table)
        for c in SCHEMA[table][:column]:
            at += self.column_width(c)
        return at, self.column_width(SCHEMA[table][column])

    def get(self, table, row, column):
        at, width = self._column_at(table, row, column)
        return int.from_bytes(self.data[at:at + width], "little")

    def put(self, table, row, column, value):
        at, width = self._column_at(table, row, column)
        self.data[at:at + width] = value.to_bytes(width, "little")

    def decode(self, table, column, value):
        """(table, row) of a coded index's value."""
        tables = SCHEMA[table][column]
        bits = _tag_bits(tables)
        return tables[value & ((1 << bits) - 1)], value >> bits

    def string(self, index):
        at = self.streams["#Strings"][0] + index
        return bytes(self.data[at:self.data.index(b"\0", at)]).decode("utf-8")

    def blob(self, index):
        """(offset, length) of a blob's bytes."""
        at = self.streams["#Blob"][0] + index
        first = self.data[at]
        if first & 0x80 == 0:
            return at + 1, first
        if first & 0xC0 == 0x80:
            return at + 2, (first & 0x3F) << 8 | self.data[at + 1]
        return at + 4, struct.unpack_from(">I", self.data, at)[0] & 0x1FFFFFFF

    def assembly_refs(self):
        """[(name, version)] in row order."""
        return [(self.string(self.get(ASSEMBLY_REF, r, 6)), tuple(self.get(ASSEMBLY_REF, r, c) for c in range(4)))
                for r in range(1, self.rows.get(ASSEMBLY_REF, 0) + 1)]


def retarget_to_netstandard(data):
    """The assembly's bytes (a bytearray, changed in place) with every type
    reference resolved through netstandard 2.0.0.0, its only assembly
    reference. The name reuses a string of the same length ("System.Core"),
    the token the public key token's blob of a removed reference."""
    meta = Metadata(data)
    refs = meta.assembly_refs()
    if not refs:
        raise ValueError("the assembly references no assembly")
    names = [name for name, _ in refs]
    if set(names) - {"mscorlib", "System", "System.Core", NETSTANDARD}:
        raise ValueError("references beyond what netstandard forwards: %s" % ", ".join(names))
    # Nothing but type references may point at an assembly reference: the
    # rows are renumbered and those are the only ones rewritten.
    for table in (0x24, 0x25, EXPORTED_TYPE, MANIFEST_RESOURCE):
        if meta.rows.get(table):
            raise ValueError("table 0x%02x points at assembly references" % table)
    for row in range(1, meta.rows.get(CUSTOM_ATTRIBUTE, 0) + 1):
        if meta.decode(CUSTOM_ATTRIBUTE, 0, meta.get(CUSTOM_ATTRIBUTE, row, 0))[0] == ASSEMBLY_REF:
            raise ValueError("a custom attribute on an assembly reference")
    if names == [NETSTANDARD]:
        return data
    # The row kept: one whose name has the length of "netstandard".
    keep = next((r for r, n in enumerate(names, 1) if len(n.encode()) == len(NETSTANDARD)), None)
    if keep is None:
        raise ValueError("no assembly reference whose name can become netstandard: %s" % ", ".join(names))
    token = next((meta.get(ASSEMBLY_REF, r, 5) for r in range(1, len(refs) + 1)
                  if meta.blob(meta.get(ASSEMBLY_REF, r, 5))[1] == 8), None)
    if token is None:
        raise ValueError("no public key token among the references to reuse")
    name_at = meta.streams["#Strings"][0] + meta.get(ASSEMBLY_REF, keep, 6)
    # Other references to reuse the name string or the token would change with it.
    for table, column in ((TYPE_REF, 1), (TYPE_REF, 2), (TYPE_DEF, 1), (TYPE_DEF, 2), (MEMBER_REF, 1),
                          (METHOD_DEF, 3), (FIELD, 1), (PARAM, 2), (PROPERTY, 1), (MODULE_REF, 0)):
        for row in range(1, meta.rows.get(table, 0) + 1):
            if meta.get(table, row, column) == meta.get(ASSEMBLY_REF, keep, 6):
                raise ValueError("the string %s is shared" % names[keep - 1])

    scope_tag = RESOLUTION_SCOPE.index(ASSEMBLY_REF)
    bits = _tag_bits(RESOLUTION_SCOPE)
    for row in range(1, meta.rows.get(TYPE_REF, 0) + 1):
        table, _ = meta.decode(TYPE_REF, 0, meta.get(TYPE_REF, row, 0))
        if table == ASSEMBLY_REF:
            meta.put(TYPE_REF, row, 0, 1 << bits | scope_tag)

    for c, v in enumerate(NETSTANDARD_VERSION):
        meta.put(ASSEMBLY_REF, keep, c, v)
    meta.put(ASSEMBLY_REF, keep, 4, 0)  # flags: a token, not a full key
    meta.put(ASSEMBLY_REF, keep, 5, token)
    meta.put(ASSEMBLY_REF, keep, 8, 0)  # no hash
    at, _ = meta.blob(token)
    data[at:at + 8] = NETSTANDARD_TOKEN
    data[name_at:name_at + len(NETSTANDARD)] = NETSTANDARD.encode()

    # The kept row becomes the first and only; the tables behind it move up
    # and the end of the stream is zeros.
    size = meta.row_size(ASSEMBLY_REF)
    start = meta.start[ASSEMBLY_REF]
    kept = bytes(data[start + (keep - 1) * size:start + keep * size])
    behind = bytes(data[start + len(refs) * size:meta.end])
    removed = (len(refs) - 1) * size
    data[start:meta.end] = kept + behind + bytes(removed)
    struct.pack_into("<I", data, meta.counts_at[ASSEMBLY_REF], 1)
    again = Metadata(data)
    if again.assembly_refs() != [(NETSTANDARD, NETSTANDARD_VERSION)]:
        raise ValueError("retargeting left the references %s" % again.assembly_refs())
    return data

