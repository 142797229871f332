"""plclink: exchange request and answer messages with the PLC through plclink.dll.

    import plclink

    with plclink.Link("HSL,0,254,0,0,0") as link, link.port() as port:
        answer = port.exchange(bytes([0x36, 0x06]))
        print(answer.data.hex(), answer.ff)

``plclink.native`` holds the 17 entries themselves.
"""
import ctypes
import enum
import threading

from . import native
from .native import LONG_DATA, SHORT_DATA, MessageRecord, PlcLinkLoadError

__all__ = ["Link", "Port", "Answer", "Result", "PlcLinkError", "PlcLinkLoadError", "meaning",
           "MessageRecord", "SHORT_DATA", "LONG_DATA", "native"]


class Result(enum.IntEnum):
    """The result codes, with the names of plclink.h (PLCLINK_NO_ANSWER is NO_ANSWER)."""

    OK = 0
    OPEN_FAILED = -1
    TOO_LONG = 1
    RELEASE_REFUSED = 1
    NOT_OPEN = 2
    EMPTY_REQUEST = 2
    NO_PORT = 3
    OUTSTANDING = 3
    DRIVER_REFUSED = 6
    RESEND_REFUSED = 101
    REFETCH_FAILED = 102
    NO_ANSWER = 103
    DOES_NOT_FIT = 104
    PORT_BUSY = 105
    BAD_PORT = 107
    ANSWER_FF = 146


_SENDERS = ("UNITO", "UNITO_TIMEOUT", "UNITOL")
_RECEIVERS = ("UNITI", "UNITI_2", "UNITI_TIMEOUT")

# Where one code means two things, the entry tells them apart.
_MEANINGS = (
    (("SetPLCTool",), -1, "the driver refused to open, or the network tool text lacks a complete address"),
    (("Open_Unite",), -1, "the driver refused to open"),
    (("UNITO", "UNITO_TIMEOUT"), 1, "the request is longer than 128 bytes"),
    (("UNITOL",), 1, "the request is longer than 1024 bytes"),
    (("Free_Port",), 1, "the driver refused to release the port"),
    (("Get_Port", "Free_Port"), 2, "the link is not open"),
    (("UNITO",), 2, "the request is empty"),
    (("Get_Port",), 3, "the driver gave no port"),
    (_SENDERS + ("UNITObis",), 3, "the port still has an outstanding request"),
    (_SENDERS, 6, "the driver refused the request"),
    (("UNITI", "UNITI_TIMEOUT"), 6, "the driver refused the fetch of the answer (or reported more than 128 bytes)"),
    (("UNITI_2",), 6, "the driver refused the fetch of the answer, or the second fetch (or reported more than 128 bytes)"),
    (("UNITObis",), 6, "the driver refused the resend"),
    (_RECEIVERS, 101, "the HSL resend after a failed wait was refused"),
    (_RECEIVERS, 102, "the answer did not fit the record and the wait or fetch for another one failed"),
    (_RECEIVERS, 103, "no answer within the wait"),
    (_RECEIVERS, 104, "the answer does not fit the host's record"),
    (("UNITO", "UNITOL", "UNITObis"), 105, "the driver reports that the port cannot take a new request"),
    (_SENDERS + _RECEIVERS + ("UNITObis",), 107, "the port number is outside 1 to 16"),
    (_RECEIVERS, 146, "the answer begins with the byte 0xFF"),
)


def meaning(entry, code):
    """What a result code of an entry means, told apart per entry."""
    for entries, row_code, text in _MEANINGS:
        if row_code == code and entry in entries:
            return text
    if entry == "UNITObis":
        return "the driver's own result of the resend"
    return "a result this entry is not known to give"


class PlcLinkError(Exception):
    """A non-zero result of an entry (146 is none: see Answer.ff)."""

    def __init__(self, entry, code):
        self.entry = entry
        self.code = code
        self.meaning = meaning(entry, code)
        super().__init__("%s: %d %s" % (entry, code, self.meaning))

    @property
    def result(self):
        """The code as a Result, or the plain number when it is none (a driver's own)."""
        try:
            return Result(self.code)
        except ValueError:
            return self.code


class Answer:
    """An answer: its bytes, and its code: 0, or 146 when it begins with 0xFF."""

    __slots__ = ("data", "code")

    def __init__(self, data, code):
        self.data = data
        self.code = code

    @property
    def ff(self):
        """True when the library reported 146: the answer begins with 0xFF."""
        return self.code == Result.ANSWER_FF

    def __repr__(self):
        return "Answer(data=%r, code=%d)" % (self.data, self.code)


def _check(entry, code):
    if code != 0:
        raise PlcLinkError(entry, code)


class Link:
    """The link, opened with SetPLCTool(tool), or Open_Unite when tool is None.

    A context manager: leaving it frees the ports still held and closes the
    link. One link is open in a process at a time.
    """

    _gate = threading.Lock()
    _open = None

    def __init__(self, tool=None):
        self.tool = None
        self._ports = []
        self._lock = threading.Lock()
        self._closed = False
        with Link._gate:
            if Link._open is not None:
                raise RuntimeError("a link is already open in this process: close it first")
            if tool is None:
                _check("Open_Unite", native.Open_Unite())
            else:
                text = tool.encode("latin-1") if isinstance(tool, str) else bytes(tool)
                buffer = ctypes.create_string_buffer(text)
                _check("SetPLCTool", native.SetPLCTool(buffer))
                # The text as the library rewrote it in place.
                self.tool = buffer.value.decode("latin-1")
            Link._open = self

    def port(self):
        """Obtains a port (Get_Port); a context manager that frees it."""
        with self._lock:
            self._check_open()
            number = ctypes.c_int16()
            _check("Get_Port", native.Get_Port(ctypes.byref(number)))
            port = Port(self, number.value)
            self._ports.append(port)
            return port

    @property
    def resend_count(self):
        """The process-wide resend counter (UNITObis(-1)), 0 to 65535."""
        self._check_open()
        return native.UNITObis(-1) & 0xFFFF

    @property
    def closed(self):
        return self._closed

    def close(self):
        """Frees the ports still held, then closes the link (Close_Unite)."""
        with self._lock:
            if self._closed:
                return
            held = list(self._ports)
        for port in held:
            port._release()
        with self._lock:
            self._closed = True
        native.Close_Unite()
        with Link._gate:
            if Link._open is self:
                Link._open = None

    def _forget(self, port):
        with self._lock:
            if port in self._ports:
                self._ports.remove(port)

    def _check_open(self):
        if self._closed:
            raise ValueError("the link is closed")

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close()
        return False


class Port:
    """A port of the link. A context manager that frees it (Free_Port)."""

    def __init__(self, link, number):
        self.link = link
        self.number = number
        self._lock = threading.Lock()
        self._freed = False

    def exchange(self, request, *, long_request=False, send_timeout=None, wait=None, expect=None,
                 room=SHORT_DATA):
        """Sends a request and collects its answer.

        The sender is UNITO, UNITOL with long_request, UNITO_TIMEOUT with
        send_timeout; the receiver UNITI, UNITI_TIMEOUT with wait (ms per
        wait), UNITI_2 with expect (the first byte expected). room: the answer
        bytes the record takes (128 takes any). Returns an Answer, also for
        146; every other non-zero result raises PlcLinkError.
        """
        self.send(request, long_request=long_request, send_timeout=send_timeout)
        return self.receive(wait=wait, expect=expect, room=room)

    def send(self, request, *, long_request=False, send_timeout=None):
        """Sends a request (UNITO, UNITOL or UNITO_TIMEOUT, as for exchange)."""
        if long_request and send_timeout is not None:
            raise ValueError("UNITOL has no time-out: give long_request or send_timeout, not both")
        self._check_usable()
        data = bytes(request)
        record = MessageRecord()
        # A request too long for the entry goes to the library all the same,
        # so that the caller gets its result; one past 1024 is too long for
        # every sender, and the library reads no data of a request it refuses.
        record.length = min(len(data), LONG_DATA + 1)
        ctypes.memmove(record.data, data, min(len(data), LONG_DATA))
        if long_request:
            _check("UNITOL", native.UNITOL(self.number, ctypes.byref(record)))
        elif send_timeout is not None:
            _check("UNITO_TIMEOUT", native.UNITO_TIMEOUT(self.number, ctypes.byref(record), send_timeout))
        else:
            _check("UNITO", native.UNITO(self.number, ctypes.byref(record)))

    def receive(self, *, wait=None, expect=None, room=SHORT_DATA):
        """Collects the answer (UNITI, UNITI_TIMEOUT or UNITI_2, as for exchange)."""
        if wait is not None and expect is not None:
            raise ValueError("UNITI_2 waits 30000 ms: give wait or expect, not both")
        if not 0 <= room <= LONG_DATA:
            raise ValueError("room: 0 to 1024 answer bytes")
        self._check_usable()
        record = MessageRecord()
        record.capacity = 2 + room
        if wait is not None:
            entry, code = "UNITI_TIMEOUT", native.UNITI_TIMEOUT(self.number, ctypes.byref(record), wait)
        elif expect is not None:
            entry, code = "UNITI_2", native.UNITI_2(self.number, ctypes.byref(record), expect)
        else:
            entry, code = "UNITI", native.UNITI(self.number, ctypes.byref(record))
        if code not in (Result.OK, Result.ANSWER_FF):
            raise PlcLinkError(entry, code)
        return Answer(bytes(record.data[:record.length]), code)

    def resend(self):
        """Sends the port's last request again (UNITObis)."""
        self._check_usable()
        _check("UNITObis", native.UNITObis(self.number))

    def free(self):
        """Frees the port (Free_Port); raises PlcLinkError when the driver refuses."""
        _check("Free_Port", self._release())

    @property
    def freed(self):
        return self._freed

    def _release(self):
        with self._lock:
            if self._freed:
                return 0
            self._freed = True
        self.link._forget(self)
        return native.Free_Port(self.number)

    def _check_usable(self):
        if self._freed:
            raise ValueError("port %d is freed" % self.number)
        self.link._check_open()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        code = self._release()
        # A refused release is reported, unless it would hide the error on the way out.
        if kind is None:
            _check("Free_Port", code)
        return False
