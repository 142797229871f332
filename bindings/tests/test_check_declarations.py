"""The declaration check catches each kind of disagreement: every case
changes one thing in a copy of the header, the C# file or the Python
prototypes, and the check must name it."""
import copy
import ctypes
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bindings"))

import check_declarations as check  # noqa: E402


def read(*parts):
    with open(os.path.join(ROOT, *parts)) as f:
        return f.read()


HEADER = read("include", "plclink.h")
CS = read("bindings", "dotnet", "PlcLink.cs")
PYTHON = check.parse_python(os.path.join(ROOT, "bindings", "python"))


def replaced(text, old, new):
    assert text.count(old) == 1, "the case must change exactly one place: %r" % old
    return text.replace(old, new)


def test_the_tree_agrees():
    assert check.check(HEADER, CS, PYTHON) == []


@pytest.mark.parametrize("old, new, message", [
    ("PLCLINK_API int16_t PLCLINK_CALL UNITOL(int16_t port, const MessageRecord* request);",
     "PLCLINK_API int16_t PLCLINK_CALL UNITOL(int16_t port, const MessageRecord* request, int32_t more);",
     "UNITOL: 2 arguments in the C# declarations, 3 in plclink.h"),
    ("PLCLINK_API int32_t PLCLINK_CALL HPFS_Req3(int32_t unused1, int32_t unused2);",
     "PLCLINK_API int16_t PLCLINK_CALL HPFS_Req3(int32_t unused1, int32_t unused2);",
     "HPFS_Req3: the result is int32 in the C# declarations, int16 in plclink.h"),
    ("                                               uint32_t timeout);",
     "                                               int32_t timeout);",
     "UNITI_TIMEOUT: argument 3 is uint32 in the C# declarations, int32 in plclink.h"),
    ("#define PLCLINK_NO_ANSWER 103", "#define PLCLINK_NO_ANSWER 113",
     "result code PLCLINK_NO_ANSWER: NoAnswer is 103 in the C# PlcLinkCode, 113 in plclink.h"),
    ("PLCLINK_API int16_t PLCLINK_CALL Get_Ident(void);", "PLCLINK_API int16_t PLCLINK_CALL Get_Ident2(void);",
     "Get_Ident: in the C# declarations but not in plclink.h"),
], ids=["argument count", "result width", "signedness", "code value", "entry name"])
def test_header_changes(old, new, message):
    problems = check.check(replaced(HEADER, old, new), CS, PYTHON)
    assert any(message in p for p in problems), problems


@pytest.mark.parametrize("old, new, message", [
    ("public static extern short UNITObis(short port);", "public static extern int UNITObis(short port);",
     "UNITObis: the result is int32 in the C# declarations, int16 in plclink.h"),
    ("public static extern short Free_Port(short port);", "public static extern short Free_Port(int port);",
     "Free_Port: argument 1 is int32 in the C# declarations, int16 in plclink.h"),
    ("public static extern short UNITI_TIMEOUT(short port, ref MessageRecord answer, uint timeout);",
     "public static extern short UNITI_TIMEOUT(short port, ref MessageRecord answer, int timeout);",
     "UNITI_TIMEOUT: argument 3 is int32 in the C# declarations, uint32 in plclink.h"),
    ("public static extern short UNITI_2(short port, ref MessageRecord answer, int code);",
     "public static extern short UNITI_2(short port, ref MessageRecord answer);",
     "UNITI_2: 2 arguments in the C# declarations, 3 in plclink.h"),
    ("public static extern short UNITI(short port, ref MessageRecord answer);",
     "public static extern short UNITI(short port, [In] ref MessageRecord answer);",
     "UNITI: argument 2 is pointer to const MessageRecord in the C# declarations (only passed in)"),
    ("public static extern short SetPLCTool([In, Out] byte[] tool);",
     "public static extern short SetPLCTool(byte[] tool);",
     "SetPLCTool: argument 1 is pointer to const char in the C# declarations (only passed in)"),
    ("public static extern short Get_Port(out short port);", "public static extern short Get_Port(out int port);",
     "Get_Port: argument 1 is pointer to int32 in the C# declarations, pointer to int16 in plclink.h"),
    ("        public static extern short Close_Unite();\n", "",
     "Close_Unite: missing from the C# declarations"),
    ("public const short NoAnswer = 103;", "public const short NoAnswer = 130;",
     "NoAnswer is 130 in the C# PlcLinkCode, 103 in plclink.h"),
    ("            public ushort Length;", "            public short Length;",
     "MessageRecord: capacity uint16[1], length int16[1]"),
    ("[StructLayout(LayoutKind.Sequential, Pack = 1)]", "[StructLayout(LayoutKind.Sequential)]",
     "MessageRecord: the C# struct is not sequential with Pack = 1"),
    ("        public static extern short UNITOL(short port, [In] ref MessageRecord request);",
     "        public static extern short UNITOL(short port, [In] ref MessageRecord request);\n"
     "        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]\n"
     "        public static extern short UNITOLL(short port);",
     "UNITOLL: the C# declaration lacks CallingConvention.StdCall"),
    ('new Row("UNITOL", 1, PlcLinkFailure.TooLong, "the request is longer than 1024 bytes")',
     'new Row("UNITOL", 1, PlcLinkFailure.TooLong, "the request is too long")',
     'UNITOL 1 means "the request is too long" in C#'),
    ('new Row("Free_Port", 1, PlcLinkFailure.ReleaseRefused,', 'new Row("Free_Port", 1, PlcLinkFailure.TooLong,',
     "Free_Port 1 is the failure TooLong in C#, RELEASE_REFUSED in Python"),
    ("        DriverResult,\n", "",
     "the failures differ: BadPort, DoesNotFit, DriverRefused, EmptyRequest, NoAnswer"),
], ids=["result width", "argument width", "argument signedness", "argument count", "answer only passed in",
        "tool text not written back", "pointee width", "missing entry", "code value", "record field",
        "record packing", "calling convention", "meaning", "failure name", "failure members"])
def test_cs_changes(old, new, message):
    problems = check.check(HEADER, replaced(CS, old, new), PYTHON)
    assert any(message in p for p in problems), problems


def python_with(change):
    entries, codes, record = copy.deepcopy(PYTHON[:3])
    change(entries, codes, record)
    return (entries, codes, record) + PYTHON[3:]


@pytest.mark.parametrize("change, message", [
    (lambda e, c, r: e.__setitem__("UNITO", (("int", 32, True), e["UNITO"][1])),
     "UNITO: the result is int32 in the Python prototypes, int16 in plclink.h"),
    (lambda e, c, r: e["UNITI_2"][1].pop(),
     "UNITI_2: 2 arguments in the Python prototypes, 3 in plclink.h"),
    (lambda e, c, r: e["Free_Port"][1].__setitem__(0, ("int", 16, False)),
     "Free_Port: argument 1 is uint16 in the Python prototypes, int16 in plclink.h"),
    (lambda e, c, r: e["Get_Port"][1].__setitem__(0, ("ptr", ("int", 32, True), None)),
     "Get_Port: argument 1 is pointer to int32 in the Python prototypes, pointer to int16 in plclink.h"),
    (lambda e, c, r: e.pop("HPFS_Req2"), "HPFS_Req2: missing from the Python prototypes"),
    (lambda e, c, r: c.pop("ANSWER_FF"), "result code PLCLINK_ANSWER_FF: no ANSWER_FF in the Python Code"),
    (lambda e, c, r: r.__setitem__(2, ("data", ("int", 8, False), 128)), "MessageRecord: capacity uint16[1]"),
], ids=["result width", "argument count", "signedness", "pointee width", "missing entry", "code", "record"])
def test_python_changes(change, message):
    problems = check.check(HEADER, CS, python_with(change))
    assert any(message in p for p in problems), problems


def test_python_types_are_read_from_ctypes():
    assert check.py_type(ctypes.c_uint32) == ("int", 32, False)
    assert check.py_type(ctypes.c_int16) == ("int", 16, True)
    assert check.py_type(ctypes.POINTER(ctypes.c_int16)) == ("ptr", ("int", 16, True), None)


# common/result_codes.h, in its form: plcmsg's one table of meanings.
TABLE = '''
#define PLCLINK_SENDERS "UNITO", "UNITO_TIMEOUT", "UNITOL"
constexpr Meaning meanings[] = {
    {PLCLINK_CONSTANT(PLCLINK_OK), {PLCLINK_SENDERS}, "sent"},
    {PLCLINK_CONSTANT(PLCLINK_TOO_LONG), {"UNITO", "UNITO_TIMEOUT"}, "the request is longer than 128 bytes"},
    {PLCLINK_CONSTANT(PLCLINK_TOO_LONG), {"UNITOL"}, "the request is longer than "
     "1024 bytes"},
    {PLCLINK_CONSTANT(PLCLINK_OUTSTANDING), {PLCLINK_SENDERS, "UNITObis"}, "the port still has an outstanding request"},
    {PLCLINK_CONSTANT(PLCLINK_DRIVER_REFUSED), {PLCLINK_SENDERS}, "the driver refused the request"},
    {PLCLINK_CONSTANT(PLCLINK_DRIVER_REFUSED), {"UNITObis"}, "the driver refused the resend"},
    {PLCLINK_CONSTANT(PLCLINK_PORT_BUSY), {"UNITO", "UNITOL", "UNITObis"},
     "the driver reports that the port cannot take a new request"},
    {PLCLINK_CONSTANT(PLCLINK_BAD_PORT), {PLCLINK_SENDERS, "UNITObis"}, "the port number is outside 1 to 16"},
    {PLCLINK_CONSTANT(PLCLINK_EMPTY_REQUEST), {"UNITO"}, "the request is empty"},
};
constexpr const char* resend_result = "the driver's own result of the resend";
constexpr const char* unknown_result = "a result this entry is not known to give";
'''


@pytest.mark.parametrize("old, new, message", [
    (None, None, None),
    ('"the request is empty"', '"empty"', 'UNITO 2 means "the request is empty" in the bindings, "empty" in'),
    ('{"UNITOL"}', '{"UNITO"}', 'UNITOL 1 means "the request is longer than 1024 bytes" in the bindings, '
                                '"a result this entry is not known to give"'),
    ("constexpr Meaning meanings[]", "Meaning rows[]", "its meanings cannot be read"),
    ("PLCLINK_CONSTANT(PLCLINK_EMPTY_REQUEST), {\"UNITO\"}", "PLCLINK_CONSTANT(PLCLINK_NOT_OPEN), {\"UNITO\"}",
     "UNITO 2 is the failure EMPTY_REQUEST in the bindings, PLCLINK_NOT_OPEN in common/result_codes.h"),
], ids=["agrees", "meaning", "entries", "form", "failure"])
def test_the_bindings_meanings_against_the_one_table(old, new, message):
    table = TABLE if old is None else replaced(TABLE, old, new)
    problems = check.compare_with_table(table, HEADER, PYTHON)
    if message is None:
        assert problems == []
    else:
        assert any(message in p for p in problems), problems
