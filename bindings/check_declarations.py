#!/usr/bin/env python3
"""Holds the C# and Python bindings against include/plclink.h.

Fails when they disagree with the header on an entry, its argument count, an
argument's width, signedness or kind (value, pointer to what), the result's
width or signedness, the direction of a record (a const record is only read,
an answer record is written back), the result codes' names and values, or
the MessageRecord layout; and when the two bindings tell a result code's
meaning, or the name of the failure, apart differently for an entry. x86 stdcall itself is pinned by the
header and the C tests on both Windows architectures.

    check_declarations.py [ROOT]      (ROOT: the repository, default ../)
"""
import ctypes
import os
import re
import sys

# ---- types, in one vocabulary: ("int", bits, signed), ("char",),
# ("record", name), ("ptr", pointee, const), ("void",)

C_INTS = {
    "int8_t": ("int", 8, True), "uint8_t": ("int", 8, False),
    "int16_t": ("int", 16, True), "uint16_t": ("int", 16, False),
    "int32_t": ("int", 32, True), "uint32_t": ("int", 32, False),
    "char": ("char",),
}

CS_INTS = {
    "sbyte": ("int", 8, True), "byte": ("int", 8, False),
    "short": ("int", 16, True), "ushort": ("int", 16, False),
    "int": ("int", 32, True), "uint": ("int", 32, False),
}


def describe(t):
    """A type as the messages say it."""
    kind = t[0]
    if kind == "int":
        return "%sint%d" % ("" if t[2] else "u", t[1])
    if kind == "char":
        return "char"
    if kind == "record":
        return t[1]
    if kind == "ptr":
        return "pointer to %s%s" % ("const " if t[2] else "", describe(t[1]))
    return kind


def same_type(a, b, directions=True):
    if a[0] == "ptr" and b[0] == "ptr":
        return same_type(a[1], b[1]) and (not directions or a[2] == b[2])
    return a == b


# ---- the header -------------------------------------------------------------

def c_type(text):
    text = " ".join(text.replace("*", " * ").split())
    const = text.startswith("const ")
    if const:
        text = text[len("const "):]
    words = text.split()
    stars = words.count("*")
    base = words[0]
    if base in C_INTS:
        t = C_INTS[base]
    elif base == "void":
        t = ("void",)
    else:
        t = ("record", base)
    if stars == 1:
        return ("ptr", t, const)
    if stars > 1:
        raise ValueError("unexpected type " + text)
    return t


def c_argument_type(text):
    """"const MessageRecord* request" -> the type without the name."""
    text = text.strip()
    name = re.search(r"[A-Za-z_]\w*$", text)
    words = text.replace("*", " * ").split()
    # A lone type (void, or one without a name) keeps its last word.
    if name and len(words) > 1 and words[-1] not in C_INTS and words[-1] != "*":
        text = text[:name.start()]
    return c_type(text)


def parse_header(text):
    entries = {}
    for result, name, args in re.findall(
            r"PLCLINK_API\s+([\w\s\*]+?)\s+PLCLINK_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        arguments = [a for a in (s.strip() for s in args.split(",")) if a]
        if arguments == ["void"]:
            arguments = []
        entries[name] = (c_type(result), [c_argument_type(a) for a in arguments])
    codes_text = text[text.index("Result codes"):text.index("PLCLINK_PORT_MIN")]
    codes = {}
    for name, value in re.findall(r"#define\s+PLCLINK_(\w+)\s+\(?(-?\d+)\)?", codes_text):
        codes[name] = int(value)
    body = re.search(r"typedef\s+struct\s+MessageRecord\s*\{(.*?)\}", text, re.S).group(1)
    record = []
    for ctype, field, count in re.findall(r"(\w+)\s+(\w+)(?:\[(\w+)\])?\s*;", body):
        size = int(re.search(r"#define\s+%s\s+(\d+)" % count, text).group(1)) if count else 1
        record.append((field.lower(), C_INTS[ctype], size))
    return entries, codes, record


# ---- C# ---------------------------------------------------------------------

def cs_argument_type(text):
    leading = re.match(r"\s*((?:\[[^\]]*\]\s*)*)(.*)", text)
    attributes = [word.strip() for group in re.findall(r"\[([^\]]*)\]", leading.group(1))
                  for word in group.split(",")]
    words = leading.group(2).split()
    passing = words[0] if words[0] in ("ref", "out") else None
    base = words[1] if passing else words[0]
    if base.endswith("[]"):
        # A byte array is passed as a pointer to its first byte; [In, Out]
        # makes the callee's writes come back.
        element = CS_INTS.get(base[:-2])
        pointee = ("char",) if element and element[1] == 8 else element
        return ("ptr", pointee, "Out" not in attributes)
    t = CS_INTS.get(base, ("record", base))
    if passing:
        const = passing == "ref" and attributes == ["In"]
        return ("ptr", t, const)
    return t


def class_body(text, name):
    """The text of a class, from its name to the brace that closes it."""
    start = text.index("class " + name)
    depth = 0
    for i in range(text.index("{", start), len(text)):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        if depth == 0:
            return text[start:i + 1]
    raise ValueError("class %s does not end" % name)


def parse_cs(text):
    native = class_body(text, "PlcLinkNative")
    entries = {}
    problems = []
    for attribute, result, name, args in re.findall(
            r"\[DllImport\(([^\]]*)\)\]\s*public\s+static\s+extern\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;", native):
        for needed in ("CallingConvention.StdCall", "ExactSpelling = true"):
            if needed not in attribute:
                problems.append("%s: the C# declaration lacks %s" % (name, needed))
        if not attribute.startswith("Library"):
            problems.append("%s: the C# declaration is not from PlcLinkNative.Library" % name)
        arguments = [a for a in re.split(r",(?![^\[]*\])", args) if a.strip()]
        entries[name] = (CS_INTS.get(result, ("void",) if result == "void" else ("record", result)),
                         [cs_argument_type(a) for a in arguments])
    codes = {name: int(value) for name, value in
             re.findall(r"public\s+const\s+short\s+(\w+)\s*=\s*(-?\d+)\s*;", class_body(text, "PlcLinkCode"))}
    struct = re.search(r"struct\s+MessageRecord\s*\{(.*?)public\s+static", text, re.S).group(1)
    record = []
    for marshal, ctype, field in re.findall(
            r"(\[MarshalAs\([^\]]*\)\]\s*)?public\s+(\w+(?:\[\])?)\s+(\w+)\s*;", struct):
        if ctype.endswith("[]"):
            size = re.search(r"SizeConst\s*=\s*(\w+)", marshal or "")
            value = size.group(1) if size else "0"
            if not value.isdigit():
                value = re.search(r"const\s+int\s+%s\s*=\s*(\d+)" % value, text).group(1)
            record.append((field.lower(), CS_INTS[ctype[:-2]], int(value)))
        else:
            record.append((field.lower(), CS_INTS[ctype], 1))
    if not re.search(r"StructLayout\(LayoutKind\.Sequential,\s*Pack\s*=\s*1\)\]\s*public\s+struct\s+MessageRecord",
                     text):
        problems.append("MessageRecord: the C# struct is not sequential with Pack = 1")
    return entries, codes, record, problems


def cs_meanings(text):
    """(entry, code) -> (meaning, failure), from PlcLinkCallException's table."""
    constants = dict(re.findall(r'const\s+string\s+(\w+)\s*=\s*"([^"]*)"\s*;', text))
    table = re.search(r"Rows\s*=\s*\{(.*?)\};", text, re.S).group(1)
    meanings = {}
    for entries_expr, code, failure, meaning in re.findall(
            r'new\s+Row\(([^()]*?),\s*(-?\d+),\s*PlcLinkFailure\.(\w+),\s*"([^"]*)"\)', table):
        names = "".join(literal if literal or not word else constants[word]
                        for literal, word in re.findall(r'"([^"]*)"|(\w+)', entries_expr))
        for name in names.split():
            meanings.setdefault((name, int(code)), (meaning, failure))
    return meanings


def cs_failures(text):
    """The members of the C# PlcLinkFailure enum."""
    body = re.search(r"enum\s+PlcLinkFailure\s*\{(.*?)\}", text, re.S).group(1)
    body = re.sub(r"///[^\n]*", "", body)
    return [word.strip() for word in body.split(",") if word.strip()]


# ---- Python -------------------------------------------------------------------

def py_type(t):
    pointee = getattr(t, "pointee", None)
    if pointee is not None:
        # A parameter class that takes only writable buffers of its pointee.
        return ("ptr", py_type(pointee), False)
    if t is ctypes.c_char:
        return ("char",)
    if isinstance(t, type) and issubclass(t, ctypes._Pointer):
        return ("ptr", py_type(t._type_), None)
    if isinstance(t, type) and issubclass(t, ctypes.Structure):
        return ("record", t.__name__)
    if t is None:
        return ("void",)
    return ("int", ctypes.sizeof(t) * 8, t(-1).value < 0)


def parse_python(package_root):
    sys.path.insert(0, package_root)
    try:
        import plclink
        from plclink import native
    finally:
        sys.path.pop(0)
    entries = {name: (py_type(result), [py_type(a) for a in args])
               for name, (result, args) in native.PROTOTYPES.items()}
    codes = {name: value for name, value in vars(plclink.Code).items() if name.isupper()}
    record = []
    for field, ftype in native.MessageRecord._fields_:
        if issubclass(ftype, ctypes.Array):
            record.append((field, py_type(ftype._type_), ftype._length_))
        else:
            record.append((field, py_type(ftype), 1))
    meanings = lambda entry, code: plclink.meaning(entry, code)  # noqa: E731
    failures = lambda entry, code: plclink.failure_of(entry, code).name  # noqa: E731
    members = [failure.name for failure in plclink.Failure]
    return entries, codes, record, meanings, native.MessageRecord._pack_, failures, members


# ---- the comparison -----------------------------------------------------------

def pascal(name):
    """PLCLINK_NO_ANSWER -> NoAnswer; the abbreviations stay capitals (OK, AnswerFF)."""
    return "".join(w if w in ("OK", "FF") else w.capitalize() for w in name.split("_"))


def compare_entries(where, header, binding, directions):
    problems = []
    for name in sorted(set(header) - set(binding)):
        problems.append("%s: missing from the %s" % (name, where))
    for name in sorted(set(binding) - set(header)):
        problems.append("%s: in the %s but not in plclink.h" % (name, where))
    for name in sorted(set(header) & set(binding)):
        (h_result, h_args), (b_result, b_args) = header[name], binding[name]
        if not same_type(h_result, b_result):
            problems.append("%s: the result is %s in the %s, %s in plclink.h"
                            % (name, describe(b_result), where, describe(h_result)))
        if len(h_args) != len(b_args):
            problems.append("%s: %d arguments in the %s, %d in plclink.h" % (name, len(b_args), where, len(h_args)))
            continue
        for i, (h, b) in enumerate(zip(h_args, b_args), 1):
            both_pointers = h[0] == "ptr" and b[0] == "ptr"
            if not same_type(h, b, directions=False):
                problems.append("%s: argument %d is %s in the %s, %s in plclink.h"
                                % (name, i, describe(b), where, describe(h)))
            elif directions and both_pointers and h[2] != b[2]:
                problems.append("%s: argument %d is %s in the %s (%s), %s in plclink.h"
                                % (name, i, describe(b), where,
                                   "only passed in" if b[2] else "written back", describe(h)))
    return problems


def compare_codes(where, header, binding, naming):
    problems = []
    for name, value in sorted(header.items()):
        member = naming(name)
        if member not in binding:
            problems.append("result code PLCLINK_%s: no %s in the %s" % (name, member, where))
        elif binding[member] != value:
            problems.append("result code PLCLINK_%s: %s is %d in the %s, %d in plclink.h"
                            % (name, member, binding[member], where, value))
    extra = set(binding) - {naming(n) for n in header}
    for member in sorted(extra):
        problems.append("result code %s: in the %s but not in plclink.h" % (member, where))
    return problems


def compare_record(where, header, binding):
    if header == binding:
        return []
    return ["MessageRecord: %s in the %s, %s in plclink.h" % (
        ", ".join("%s %s[%d]" % (f, describe(t), n) for f, t, n in binding), where,
        ", ".join("%s %s[%d]" % (f, describe(t), n) for f, t, n in header))]


def check(header_text, cs_text, python):
    """The disagreements, as messages; empty when all agree."""
    h_entries, h_codes, h_record = parse_header(header_text)
    problems = []
    if len(h_entries) != 17:
        problems.append("plclink.h declares %d entries, not 17" % len(h_entries))
    cs_entries, cs_codes, cs_record, cs_problems = parse_cs(cs_text)
    problems += cs_problems
    problems += compare_entries("C# declarations", h_entries, cs_entries, directions=True)
    problems += compare_codes("C# PlcLinkCode", h_codes, cs_codes, pascal)
    problems += compare_record("C# MessageRecord", h_record, cs_record)

    py_entries, py_codes, py_record, py_meaning, py_pack, py_failure, py_members = python
    problems += compare_entries("Python prototypes", h_entries, py_entries, directions=False)
    problems += compare_codes("Python Code", h_codes, py_codes, lambda n: n)
    problems += compare_record("Python MessageRecord", h_record, py_record)
    if py_pack != 1:
        problems.append("MessageRecord: the Python record is packed to %s, not 1" % py_pack)

    cs_members = cs_failures(cs_text)
    if sorted(cs_members) != sorted(pascal(m) for m in py_members):
        problems.append("the failures differ: %s in C#, %s in Python"
                        % (", ".join(sorted(cs_members)), ", ".join(sorted(pascal(m) for m in py_members))))
    table = cs_meanings(cs_text)
    for entry in sorted(h_entries):
        for code in sorted(set(h_codes.values()) | {5}):
            cs, cs_failure = table.get((entry, code), (None, None))
            if cs is None:
                resend = entry == "UNITObis"
                cs = "the driver's own result of the resend" if resend else "a result this entry is not known to give"
                cs_failure = "DriverResult" if resend and code != 0 else "Unknown"
            py = py_meaning(entry, code)
            if cs != py:
                problems.append("%s %d means \"%s\" in C#, \"%s\" in Python" % (entry, code, cs, py))
            if cs_failure != pascal(py_failure(entry, code)):
                problems.append("%s %d is the failure %s in C#, %s in Python"
                                % (entry, code, cs_failure, py_failure(entry, code)))
    return problems


def table_meanings(text, codes):
    """(entry, code) -> meaning from common/result_codes.h, the one
    result-code table plcmsg prints from, with its two fallbacks."""
    macros = {name: re.findall(r'"(\w+)"', value)
              for name, value in re.findall(r"#define\s+(PLCLINK_\w+)\s+((?:\"\w+\",?\s*)+)\n", text)}
    body = re.search(r"meanings\[\]\s*=\s*\{(.*?)\n\};", text, re.S)
    fallback = dict(re.findall(r"constexpr const char\*\s*(\w+)\s*=\s*\"([^\"]*)\"", text))
    if body is None or "resend_result" not in fallback or "unknown_result" not in fallback:
        return None
    meanings = {}
    for constant, entries, literals in re.findall(
            r"\{PLCLINK_CONSTANT\(PLCLINK_(\w+)\),\s*\{([^}]*)\},\s*((?:\"[^\"]*\"\s*)+)\}", body.group(1)):
        names = []
        for word in re.findall(r'"(\w+)"|(PLCLINK_\w+)', entries):
            names += [word[0]] if word[0] else macros.get(word[1], [])
        for name in names:
            meanings[(name, codes[constant])] = ("".join(re.findall(r'"([^"]*)"', literals)), constant)
    return meanings, fallback["resend_result"], fallback["unknown_result"]


def compare_with_table(table_text, header_text, python):
    """The bindings must tell the codes apart as the one table does."""
    _, codes, _ = parse_header(header_text)
    parsed = table_meanings(table_text, codes)
    if parsed is None or not parsed[0]:
        return ["common/result_codes.h: its meanings cannot be read (has its form changed?)"]
    table, resend, unknown = parsed
    entries = {entry for entry, _ in table}
    problems = []
    for entry in sorted(entries):
        for code in sorted(set(codes.values()) - {0}):
            expected, constant = table.get((entry, code), (resend if entry == "UNITObis" else unknown, None))
            got = python[3](entry, code)
            if got != expected:
                problems.append("%s %d means \"%s\" in the bindings, \"%s\" in common/result_codes.h"
                                % (entry, code, got, expected))
            # A failure is named after the constant the entry gives the code under.
            failure = python[5](entry, code)
            if constant is not None and code != codes["ANSWER_FF"] and failure != constant:
                problems.append("%s %d is the failure %s in the bindings, PLCLINK_%s in common/result_codes.h"
                                % (entry, code, failure, constant))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    with open(os.path.join(root, "include", "plclink.h")) as f:
        header = f.read()
    with open(os.path.join(root, "bindings", "dotnet", "PlcLink.cs")) as f:
        cs = f.read()
    python = parse_python(os.path.join(root, "bindings", "python"))
    problems = check(header, cs, python)
    table = os.path.join(root, "common", "result_codes.h")
    if os.path.exists(table):
        with open(table) as f:
            problems += compare_with_table(f.read(), header, python)
    else:
        print("check_declarations: no common/result_codes.h: the meanings are held only C# against Python")
    for problem in problems:
        print("check_declarations: " + problem)
    if problems:
        return 1
    print("check_declarations: plclink.h, PlcLink.cs and plclink.native agree on all 17 entries")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
