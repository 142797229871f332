"""The 17 entries of plclink.dll with their prototypes, through ctypes.

The library is loaded at the first use of an entry (``native.UNITO(...)``):
from the file named by PLCLINK_LIBRARY, else from this package (where the
wheel puts it), else from beside the package, else by the system's loader.
It is bound with WinDLL (stdcall) on 32-bit Windows and with CDLL everywhere
else.
"""
import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_char, c_int16, c_int32, c_uint8, c_uint16, c_uint32
from typing import Any, Dict, List, Optional, Sequence, Tuple, cast

from .errors import PlcLinkLoadError

SHORT_DATA = 128
LONG_DATA = 1024

WINDOWS = sys.platform == "win32"
BITS = ctypes.sizeof(ctypes.c_void_p) * 8
LIBRARY_FILE = "plclink.dll" if WINDOWS else "libplclink.so"
DRIVER_FILE = "X_UTW2.dll" if WINDOWS else "libX_UTW2.so"
PACKAGE_DIRECTORY = os.path.dirname(os.path.abspath(__file__))


class MessageRecord(ctypes.Structure):
    """The host's record for a request or an answer: no gaps, little-endian.

    For an answer, ``capacity`` counts the bytes after it: 2 for ``length``
    plus the room for data.
    """

    capacity: int
    length: int
    data: "ctypes.Array[c_uint8]"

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
    def from_param(cls, value: object) -> object:
        if isinstance(value, ctypes.Array) and value._type_ is c_char:
            return value
        raise TypeError("SetPLCTool rewrites the text in place: pass ctypes.create_string_buffer(text), "
                        "not %s" % type(value).__name__)


# name: (result, argument types), as plclink.h declares them.
PROTOTYPES: Dict[str, Tuple[Any, Tuple[Any, ...]]] = {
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

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None

_BY_LOADER = "the system's loader"


def candidates(library_file: str = LIBRARY_FILE) -> List[Tuple[str, str]]:
    """(where, path) in the order they are tried."""
    named = os.environ.get("PLCLINK_LIBRARY")
    if named:
        return [("PLCLINK_LIBRARY", named)]
    return [
        ("in the package", os.path.join(PACKAGE_DIRECTORY, library_file)),
        ("beside the package", os.path.join(os.path.dirname(PACKAGE_DIRECTORY), library_file)),
        (_BY_LOADER, library_file),
    ]


def _open(path: str) -> ctypes.CDLL:
    if WINDOWS and BITS == 32:
        # WinDLL exists on Windows only; looked up so that type checks pass on every platform.
        return cast(ctypes.CDLL, getattr(ctypes, "WinDLL")(path))
    return ctypes.CDLL(path)


def _advice(tried: Sequence[Tuple[str, str]]) -> str:
    """What to do, after the paths that were tried."""
    if tried and tried[0][0] == "PLCLINK_LIBRARY":
        return ("PLCLINK_LIBRARY names a library that cannot be used: correct it, or remove it so that the "
                "package's own library is loaded.")
    wheel = "win_amd64" if BITS == 64 else "win32"
    if WINDOWS:
        return ("Install the plclink wheel of this Python (py3-none-%s, which holds the %d-bit plclink.dll), or "
                "copy the %d-bit plclink.dll and its driver X_UTW2.dll into %s, or name the library's path in "
                "PLCLINK_LIBRARY." % (wheel, BITS, BITS, PACKAGE_DIRECTORY))
    return ("Copy the %d-bit %s and its driver %s into %s, or name the library's path in PLCLINK_LIBRARY."
            % (BITS, LIBRARY_FILE, DRIVER_FILE, PACKAGE_DIRECTORY))


def _load() -> Tuple[ctypes.CDLL, str]:
    tried: List[Tuple[str, str]] = []
    failed: List[str] = []
    for where, path in candidates():
        tried.append((where, path))
        if where != _BY_LOADER and not os.path.exists(path):
            failed.append("%s: %s (not there)" % (where, path))
            continue
        try:
            library = _open(path)
        except OSError as error:
            why = str(error)
            if WINDOWS and where != _BY_LOADER:
                why += "; it is there: of the other bitness, or its driver X_UTW2.dll is missing (it belongs " \
                       "beside it, beside python.exe, or in a folder given to os.add_dll_directory)"
            failed.append("%s: %s (%s)" % (where, path, why))
            continue
        for name, (result, arguments) in PROTOTYPES.items():
            try:
                entry = getattr(library, name)
            except AttributeError:
                raise PlcLinkLoadError(
                    "%s has no entry %s: it is not plclink's library, or an older one" % (path, name)) from None
            entry.restype = result
            entry.argtypes = arguments
        return library, path
    raise PlcLinkLoadError("cannot load %s into this %d-bit Python. Tried:\n  %s\n%s"
                           % (LIBRARY_FILE, BITS, "\n  ".join(failed), _advice(tried)))


def library() -> ctypes.CDLL:
    """The loaded library (loading it on the first call)."""
    global _library, _library_path
    with _lock:
        if _library is None:
            _library, _library_path = _load()
        return _library


def library_path() -> str:
    """The path the library was loaded from."""
    library()
    assert _library_path is not None
    return _library_path


def __getattr__(name: str) -> Any:
    if name in PROTOTYPES:
        return getattr(library(), name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def __dir__() -> List[str]:
    return sorted(list(globals()) + list(PROTOTYPES))
