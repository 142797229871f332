"""The link, its ports and their answers, over the entries of plclink.native."""
import ctypes
import threading
import time
from types import TracebackType
from typing import ClassVar, List, Optional, Type, Union

from . import arguments, native
from .arguments import SEND_TIMEOUT_MAX, WAIT_MAX, Milliseconds
from .errors import PlcLinkBusyError, PlcLinkCallError
from .native import LONG_DATA, SHORT_DATA, MessageRecord
from .results import Code


class Answer:
    """An answer: its bytes, and the library's code, 0 or 146.

    146 comes with an answer that begins with 0xFF, and with an empty answer
    (the library's marker byte stays): ``begins_with_ff`` tells them apart.
    """

    __slots__ = ("data", "code")

    def __init__(self, data: bytes, code: int) -> None:
        self.data = data
        self.code = code

    @property
    def begins_with_ff(self) -> bool:
        return self.data[:1] == b"\xff"

    def __repr__(self) -> str:
        return "Answer(data=%r, code=%d)" % (self.data, self.code)


def _check(entry: str, code: int) -> None:
    if code != 0:
        raise PlcLinkCallError(entry, code)


class Call:
    """A send, a receive or both, with every argument checked on creation,
    before the port is touched."""

    def __init__(self) -> None:
        self.request = b""
        self.sender: Optional[str] = None
        self.send_timeout = 0
        self.receiver: Optional[str] = None
        self.wait = 0
        self.expect = 0
        self.room = SHORT_DATA

    @classmethod
    def exchange(cls, link: "Link", request: object, long_request: object, send_timeout: object,
                 wait: object, expect: object, room: object) -> "Call":
        call = cls()
        call._check_send(request, long_request, send_timeout)
        call._check_receive(link, wait, expect, room)
        return call

    @classmethod
    def send(cls, request: object, long_request: object, send_timeout: object) -> "Call":
        call = cls()
        call._check_send(request, long_request, send_timeout)
        return call

    @classmethod
    def receive(cls, link: "Link", wait: object, expect: object, room: object) -> "Call":
        call = cls()
        call._check_receive(link, wait, expect, room)
        return call

    def _check_send(self, request: object, long_request: object, send_timeout: object) -> None:
        self.request = arguments.request_bytes(request)
        long = arguments.flag("long_request", long_request)
        timeout = arguments.optional_milliseconds("send_timeout", send_timeout, SEND_TIMEOUT_MAX)
        if long and timeout is not None:
            raise ValueError("UNITOL has no time-out: give long_request or send_timeout, not both")
        self.send_timeout = timeout or 0
        self.sender = "UNITOL" if long else "UNITO" if timeout is None else "UNITO_TIMEOUT"

    def _check_receive(self, link: "Link", wait: object, expect: object, room: object) -> None:
        if wait is not None and expect is not None:
            raise ValueError("UNITI_2 waits 30000 ms: give wait or expect, not both")
        self.room = arguments.number("room", room, 0, LONG_DATA)
        ms = arguments.optional_milliseconds("wait", wait, WAIT_MAX)
        if ms is None and expect is None:
            ms = link.default_wait
        if ms is not None:
            self.wait = ms
            self.receiver = "UNITI_TIMEOUT"
        elif expect is not None:
            self.expect = arguments.number("expect", expect, 0, 255)
            self.receiver = "UNITI_2"
        else:
            self.receiver = "UNITI"

    def run(self, port: int) -> Optional[Answer]:
        if self.sender is not None:
            record = MessageRecord()
            # A request too long for the entry goes to the library all the
            # same, so that the caller gets its result; one past 1024 is too
            # long for every sender, and the library reads no data of a
            # request it refuses.
            record.length = min(len(self.request), LONG_DATA + 1)
            ctypes.memmove(record.data, self.request, min(len(self.request), LONG_DATA))
            if self.sender == "UNITOL":
                code = native.UNITOL(port, ctypes.byref(record))
            elif self.sender == "UNITO_TIMEOUT":
                code = native.UNITO_TIMEOUT(port, ctypes.byref(record), self.send_timeout)
            else:
                code = native.UNITO(port, ctypes.byref(record))
            _check(self.sender, code)
        if self.receiver is None:
            return None
        answer = MessageRecord()
        answer.capacity = 2 + self.room
        if self.receiver == "UNITI_TIMEOUT":
            code = native.UNITI_TIMEOUT(port, ctypes.byref(answer), self.wait)
        elif self.receiver == "UNITI_2":
            code = native.UNITI_2(port, ctypes.byref(answer), self.expect)
        else:
            code = native.UNITI(port, ctypes.byref(answer))
        if code not in (Code.OK, Code.ANSWER_FF):
            raise PlcLinkCallError(self.receiver, code)
        return Answer(bytes(answer.data[:answer.length]), int(code))


class Link:
    """The link, opened with SetPLCTool(tool), or Open_Unite when tool is None.

    default_wait: the wait of an exchange that gives none (through
    UNITI_TIMEOUT); without it UNITI waits 30000 ms. close_limit: how long
    leaving the ``with`` block waits for calls still running on its ports.
    A context manager: leaving it frees the ports still held and closes the
    link. One link is open in a process at a time.
    """

    _gate: ClassVar[threading.Lock] = threading.Lock()
    _open: ClassVar[Optional["Link"]] = None

    def __init__(self, tool: Union[str, bytes, None] = None, *, default_wait: Optional[Milliseconds] = None,
                 close_limit: Milliseconds = 0) -> None:
        text = arguments.tool_text(tool)
        self._default_wait = arguments.optional_milliseconds("default_wait", default_wait, WAIT_MAX)
        self._close_limit = arguments.milliseconds("close_limit", close_limit, WAIT_MAX)
        self.tool: Optional[str] = None
        self._ports: List[Port] = []
        self._changed = threading.Condition()
        self._closing = False
        self._closed = False
        with Link._gate:
            if Link._open is not None:
                raise RuntimeError("a link is already open in this process: close it first")
            if text is None:
                _check("Open_Unite", native.Open_Unite())
            else:
                buffer = ctypes.create_string_buffer(text)
                _check("SetPLCTool", native.SetPLCTool(buffer))
                # The text as the library rewrote it in place.
                self.tool = buffer.value.decode("latin-1")
            Link._open = self

    @property
    def default_wait(self) -> Optional[int]:
        """The default wait in milliseconds, or None (UNITI: 30000 ms)."""
        return self._default_wait

    @default_wait.setter
    def default_wait(self, value: Optional[Milliseconds]) -> None:
        self._default_wait = arguments.optional_milliseconds("default_wait", value, WAIT_MAX)

    @property
    def close_limit(self) -> int:
        """How long leaving the ``with`` block waits for running calls, in ms."""
        return self._close_limit

    @close_limit.setter
    def close_limit(self, value: Milliseconds) -> None:
        self._close_limit = arguments.milliseconds("close_limit", value, WAIT_MAX)

    def port(self) -> "Port":
        """Obtains a port (Get_Port); a context manager that frees it."""
        with self._changed:
            self._check_open()
            number = ctypes.c_int16()
            _check("Get_Port", native.Get_Port(ctypes.byref(number)))
            port = Port(self, number.value)
            self._ports.append(port)
            return port

    @property
    def resend_count(self) -> int:
        """The process-wide resend counter (UNITObis(-1)), 0 to 65535."""
        with self._changed:
            self._check_open()
            return int(native.UNITObis(-1)) & 0xFFFF

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self, limit: Milliseconds = 0) -> None:
        """Frees the ports still held, then closes the link (Close_Unite).

        Waits up to ``limit`` for calls still running on its ports; if some
        still run then, raises PlcLinkBusyError naming them and leaves the link
        open but taking no new calls: close it again once they have ended.
        Close the link on the thread that opened it: only then does the
        library mark the link closed.
        """
        ms = arguments.milliseconds("limit", limit, WAIT_MAX)
        self._start_closing()
        self._wait_idle(ms)
        self._close_now(ms)

    def _start_closing(self) -> None:
        with self._changed:
            self._closing = True

    def _busy_ports(self) -> List[int]:
        return [p.number for p in self._ports if p._busy]

    def _wait_idle(self, ms: int) -> None:
        deadline = time.monotonic() + ms / 1000.0
        with self._changed:
            while self._busy_ports():
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self._changed.wait(left)

    def _close_now(self, waited: int) -> None:
        with self._changed:
            if self._closed:
                return
            self._closing = True
            busy = self._busy_ports()
            if busy:
                raise PlcLinkBusyError(
                    "the link is not closed: port%s %s still in a call after %d ms (it takes no new calls; close "
                    "it again when they have ended)" % ("s" if len(busy) > 1 else "", ", ".join(map(str, busy)),
                                                        waited), busy)
            for port in self._ports:
                port._freed = True
                native.Free_Port(port.number)
            self._ports.clear()
            native.Close_Unite()
            self._closed = True
        with Link._gate:
            if Link._open is self:
                Link._open = None

    def _check_open(self) -> None:
        if self._closing:
            raise ValueError("the link is closed" if self._closed else "the link is closing")

    def _begin(self, port: "Port") -> None:
        with self._changed:
            self._check_open()
            if port._freed:
                raise ValueError("port %d is freed" % port.number)
            if port._busy:
                raise PlcLinkBusyError("port %d is still in a call (a cancelled call lasts until the library "
                                       "returns): one call on a port at a time" % port.number, [port.number])
            port._busy = True

    def _end(self, port: "Port") -> None:
        with self._changed:
            port._busy = False
            if port._free_when_done:
                port._free_when_done = False
                self._ports.remove(port)
                native.Free_Port(port.number)
            self._changed.notify_all()

    def _free(self, port: "Port", quietly: bool) -> int:
        """Frees a port; a port in a call is refused (quietly: freed when its call ends)."""
        with self._changed:
            if port._freed:
                return 0
            if port._busy:
                if not quietly:
                    raise PlcLinkBusyError("port %d is still in a call: free it after" % port.number, [port.number])
                port._freed = True
                port._free_when_done = True
                return 0
            port._freed = True
            self._ports.remove(port)
            return int(native.Free_Port(port.number))

    def __enter__(self) -> "Link":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close(self._close_limit)


class Port:
    """A port of the link. A context manager that frees it (Free_Port).

    One call on a port at a time: a call while another runs on it (another
    thread's, or a cancelled asynchronous one the library has not yet
    returned from) raises PlcLinkBusyError.
    """

    def __init__(self, link: Link, number: int) -> None:
        self.link = link
        self.number = number
        self._busy = False
        self._freed = False
        self._free_when_done = False

    @property
    def busy(self) -> bool:
        """True while a call runs on the port."""
        return self._busy

    @property
    def freed(self) -> bool:
        return self._freed

    def exchange(self, request: Union[bytes, bytearray, memoryview], *, long_request: bool = False,
                 send_timeout: Optional[Milliseconds] = None, wait: Optional[Milliseconds] = None,
                 expect: Optional[int] = None, room: int = SHORT_DATA) -> Answer:
        """Sends a request and collects its answer.

        The sender is UNITO, UNITOL with long_request, UNITO_TIMEOUT with
        send_timeout; the receiver UNITI_TIMEOUT with wait (or the link's
        default_wait), UNITI_2 with expect (the first byte expected), else
        UNITI. A wait is per attempt: on the HSL driver one exchange can take
        two. room: the answer bytes the record takes (128 takes any). Every
        argument is checked before anything is sent. Returns an Answer for 0
        and 146; every other result raises PlcLinkCallError.
        """
        answer = self.run(Call.exchange(self.link, request, long_request, send_timeout, wait, expect, room))
        assert answer is not None
        return answer

    def send(self, request: Union[bytes, bytearray, memoryview], *, long_request: bool = False,
             send_timeout: Optional[Milliseconds] = None) -> None:
        """Sends a request (UNITO, UNITOL or UNITO_TIMEOUT, as for exchange)."""
        self.run(Call.send(request, long_request, send_timeout))

    def receive(self, *, wait: Optional[Milliseconds] = None, expect: Optional[int] = None,
                room: int = SHORT_DATA) -> Answer:
        """Collects the answer (UNITI, UNITI_TIMEOUT or UNITI_2, as for exchange)."""
        answer = self.run(Call.receive(self.link, wait, expect, room))
        assert answer is not None
        return answer

    def resend(self) -> None:
        """Sends the port's last request again (UNITObis)."""
        self.link._begin(self)
        try:
            _check("UNITObis", native.UNITObis(self.number))
        finally:
            self.link._end(self)

    def run(self, call: Call) -> Optional[Answer]:
        """Runs a checked call on the port, as the one call on it."""
        self.link._begin(self)
        try:
            return call.run(self.number)
        finally:
            self.link._end(self)

    def free(self) -> None:
        """Frees the port (Free_Port); raises PlcLinkCallError when the driver
        refuses, PlcLinkBusyError while a call runs on it."""
        _check("Free_Port", self.link._free(self, False))

    def __enter__(self) -> "Port":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        # A refused release is reported, unless it would hide the error on the way out.
        if kind is None:
            self.free()
        else:
            self.link._free(self, True)
