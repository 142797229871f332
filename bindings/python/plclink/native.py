"""The 17 entries of plclink.dll with their prototypes, through ctypes.

The library is loaded at the first use of an entry (``native.UNITO(...)``):
from the file named by PLCLINK_LIBRARY, else from beside this package, else
by the system's loader. It is bound with WinDLL (stdcall) on 32-bit Windows
and with CDLL everywhere else.
"""
import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_char, c_int16, c_int32, c_uint8, c_uint16, c_uint32

SHORT_DATA = 128
LONG_DATA = 1024

WINDOWS = sys.platform == "win32"
BITS = ctypes.sizeof(ctypes.c_void_p) * 8
LIBRARY_FILE = "plclink.dll" if WINDOWS else "libplclink.so"
DRIVER_FILE = "X_UTW2.dll" if WINDOWS else "libX_UTW2.so"


class MessageRecord(ctypes.Structure):
    """The host's record for a request or an answer: no gaps, little-endian.

    For an answer, ``capacity`` counts the bytes after it: 2 for ``length``
    plus the room for data.
    """

    _pack_ = 1
    _fields_ = [
        ("capacity", c_uint16),
        ("length", c_uint16),
        ("data", c_uint8 * LONG_DATA),
    ]


_record = POINTER(MessageRecord)


class WritableText:
    """char*, writable: SetPLCTool rewrites the text in place, so only a
    ctypes char buffer (ctypes.create_string_buffer) is taken, never bytes."""

    pointee = c_char

    @classmethod
    def from_param(cls, value):
        if isinstance(value, ctypes.Array) and value._type_ is c_char:
            return value
        raise TypeError("SetPLCTool rewrites the text in place: pass ctypes.create_string_buffer(text), "
                        "not %s" % type(value).__name__)


# name: (result, argument types), as plclink.h declares them.
PROTOTYPES = {
    "Get_Ident": (c_int16, ()),
    "Open_Unite": (c_int16, ()),
    "Close_Unite": (c_int16, ()),
    "Get_Port": (c_int16, (POINTER(c_int16),)),
    "Free_Port": (c_int16, (c_int16,)),
    "UNITO": (c_int16, (c_int16, _record)),
    "UNITI": (c_int16, (c_int16, _record)),
    "HPFS_Req": (c_int32, (c_int32,)),
    "HPFS_Req2": (c_int32, (c_int32,)),
    "HPFS_Req3": (c_int32, (c_int32, c_int32)),
    "UNITObis": (c_int16, (c_int16,)),
    "SetPLCTool": (c_int16, (WritableText,)),
    "ShutDownPCNC": (c_int32, ()),
    "UNITI_2": (c_int16, (c_int16, _record, c_int32)),
    "UNITI_TIMEOUT": (c_int16, (c_int16, _record, c_uint32)),
    "UNITO_TIMEOUT": (c_int16, (c_int16, _record, c_int32)),
    "UNITOL": (c_int16, (c_int16, _record)),
}


class PlcLinkLoadError(OSError):
    """plclink.dll (libplclink.so) cannot be found or loaded, or lacks an entry."""


_lock = threading.Lock()
_library = None
_library_path = None


def _candidates():
    """(where, path) in the order they are tried."""
    named = os.environ.get("PLCLINK_LIBRARY")
    if named:
        return [("PLCLINK_LIBRARY", named)]
    package = os.path.dirname(os.path.abspath(__file__))
    return [
        ("in the package", os.path.join(package, LIBRARY_FILE)),
        ("beside the package", os.path.join(os.path.dirname(package), LIBRARY_FILE)),
        ("the system's loader", LIBRARY_FILE),
    ]


def _open(path):
    if WINDOWS and BITS == 32:
        return ctypes.WinDLL(path)
    return ctypes.CDLL(path)


def _load():
    tried = []
    for where, path in _candidates():
        by_loader = where == "the system's loader"
        if not by_loader and not os.path.exists(path):
            tried.append("%s: %s (not there)" % (where, path))
            continue
        try:
            library = _open(path)
        except OSError as error:
            tried.append("%s: %s (%s)" % (where, path, error))
            continue
        for name, (result, arguments) in PROTOTYPES.items():
            try:
                entry = getattr(library, name)
            except AttributeError:
                raise PlcLinkLoadError(
                    "%s has no entry %s: it is not plclink's library, or an older one" % (path, name))
            entry.restype = result
            entry.argtypes = arguments
        return library, path
    raise PlcLinkLoadError(
        "cannot load %s into this %d-bit Python. Tried:\n  %s\n"
        "Set PLCLINK_LIBRARY to the library's path, or copy the %d-bit %s and its driver %s "
        "into %s." % (LIBRARY_FILE, BITS, "\n  ".join(tried), BITS, LIBRARY_FILE, DRIVER_FILE,
                      os.path.dirname(os.path.abspath(__file__))))


def library():
    """The loaded library (loading it on the first call)."""
    global _library, _library_path
    with _lock:
        if _library is None:
            _library, _library_path = _load()
        return _library


def library_path():
    """The path the library was loaded from."""
    library()
    return _library_path


def __getattr__(name):
    if name in PROTOTYPES:
        return getattr(library(), name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def __dir__():
    return sorted(list(globals()) + list(PROTOTYPES))
