"""The link, its ports and their answers, over the entries of plclink.native."""
import ctypes
import queue
import threading
import time
from types import TracebackType
from typing import Callable, ClassVar, Dict, List, Optional, Type, Union

from . import arguments, native
from .arguments import SEND_TIMEOUT_MAX, WAIT_MAX, Milliseconds
from .errors import PlcLinkAlreadyOpenError, PlcLinkBusyError, PlcLinkCallError, PlcLinkClosedError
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


# The HSL wait sleeps 5 ms between polls, so a wait may end that much after its time.
_POLL_MS = 5
# UNITI's and UNITI_2's wait per attempt.
_FIXED_WAIT_MS = 30000
# How long a call that can be cancelled may keep its port, unless the link says otherwise.
CANCEL_LIMIT = 120000
# A blocking call on the main thread waits for the library in slices this long, so that Ctrl-C lands.
_SLICE_S = 0.05


class _Worker:
    """A thread that makes the main thread's library calls, so that the main
    thread can wait in slices. It goes back to the idle ones after each call;
    one kept by a call whose caller is gone is replaced by a new one."""

    _idle: ClassVar[List["_Worker"]] = []
    _lock: ClassVar[threading.Lock] = threading.Lock()

    def __init__(self) -> None:
        self._jobs: "queue.SimpleQueue[Callable[[], None]]" = queue.SimpleQueue()
        threading.Thread(target=self._serve, name="plclink call", daemon=True).start()

    def _serve(self) -> None:
        while True:
            self._jobs.get()()

    def done(self) -> None:
        with _Worker._lock:
            _Worker._idle.append(self)

    @classmethod
    def run(cls, job: Callable[["_Worker"], None]) -> None:
        with cls._lock:
            worker = cls._idle.pop() if cls._idle else None
        if worker is None:
            worker = cls()
        chosen = worker
        worker._jobs.put(lambda: job(chosen))


def is_hsl(tool: Optional[bytes]) -> bool:
    """Whether the library takes the driver of this tool text for the HSL
    driver: its name (the first 49 characters up to the first comma, else up
    to the first space) holds HSL or hsl. The default link is none."""
    if tool is None:
        return False
    head = tool[:49]
    name = head.split(b",")[0] if b"," in head else head.split(b" ")[0]
    return b"HSL" in name or b"hsl" in name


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
        self.wait_name = "wait"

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
            self.wait_name = "default_wait"
        if ms is not None:
            self.wait = ms
            self.receiver = "UNITI_TIMEOUT"
        elif expect is not None:
            self.expect = arguments.number("expect", expect, 0, 255)
            self.receiver = "UNITI_2"
        else:
            self.receiver = "UNITI"

    def bound(self, hsl: bool) -> int:
        """The longest the library may take over this call, in ms, besides
        the driver's own time: on the HSL driver two waits, and a third when
        an answer may not fit the record; elsewhere each wait is one poll."""
        total = self.send_timeout if self.sender == "UNITO_TIMEOUT" else 0
        if self.receiver is not None and hsl:
            wait = self.wait if self.receiver == "UNITI_TIMEOUT" else _FIXED_WAIT_MS
            total += (2 if self.room >= SHORT_DATA else 3) * (wait + _POLL_MS)
        return total

    def check_cancellable(self, link: "Link", port: int) -> None:
        """Refuses a call that can be cancelled when the library could keep its
        port longer than the link's cancel_limit."""
        limit = link.cancel_limit
        bound = self.bound(link.hsl)
        if limit is None or bound <= limit:
            return
        sending = self.send_timeout if self.sender == "UNITO_TIMEOUT" else 0
        if bound - sending > sending:
            name = self.wait_name if self.receiver == "UNITI_TIMEOUT" else "wait"
            given = "%d ms" % self.wait if self.receiver == "UNITI_TIMEOUT" else "none (%s waits 30000 ms)" \
                % self.receiver
        else:
            name, given = "send_timeout", "%d ms" % self.send_timeout
        raise ValueError("%s: %s lets a cancelled call keep port %d up to %d ms, more than the link's cancel_limit "
                         "of %d ms: give a shorter wait, or raise cancel_limit" % (name, given, port, bound, limit))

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
    cancel_limit: how long a call that can be cancelled (plclink.aio) may
    keep its port; None: no limit. A context manager: leaving it frees the
    ports still held and closes the link. One link is open in a process at a
    time: Link.current() gives it.
    """

    _gate: ClassVar[threading.Lock] = threading.Lock()
    _open: ClassVar[Optional["Link"]] = None
    # The thread the library counts as the link's owner, while it counts one:
    # only its Close_Unite marks the library's link closed.
    _library_owner: ClassVar[Optional[int]] = None

    def __init__(self, tool: Union[str, bytes, None] = None, *, default_wait: Optional[Milliseconds] = None,
                 close_limit: Milliseconds = 0, cancel_limit: Optional[Milliseconds] = CANCEL_LIMIT) -> None:
        text = arguments.tool_text(tool)
        self._default_wait = arguments.optional_milliseconds("default_wait", default_wait, WAIT_MAX)
        self._close_limit = arguments.milliseconds("close_limit", close_limit, WAIT_MAX)
        self._cancel_limit = arguments.optional_milliseconds("cancel_limit", cancel_limit, WAIT_MAX)
        self.tool: Optional[str] = None
        self.hsl = is_hsl(text)
        self._ports: List[Port] = []
        self._changed = threading.Condition()
        self._closing = False
        self._closed = False
        self._close_when_done = False
        with Link._gate:
            if Link._open is not None:
                raise PlcLinkAlreadyOpenError(
                    "a link is already open in this process%s: close it first (plclink.Link.current() gives it)"
                    % (" (it closes itself when its cancelled calls end)" if Link._open._close_when_done else ""),
                    Link._open)
            me = threading.get_ident()
            if Link._library_owner == me:
                # The last link was closed on another thread: this thread's close marks it closed.
                native.Close_Unite()
                Link._library_owner = None
            elif Link._library_owner is not None and text is None:
                raise PlcLinkAlreadyOpenError(
                    "the library still counts the last link open, since it was closed on a thread other than the "
                    "one that opened it: open the default link on that thread, or open one by a tool text")
            if text is None:
                _check("Open_Unite", native.Open_Unite())
            else:
                buffer = ctypes.create_string_buffer(text)
                _check("SetPLCTool", native.SetPLCTool(buffer))
                # The text as the library rewrote it in place.
                self.tool = buffer.value.decode("latin-1")
            if Link._library_owner is None:
                Link._library_owner = me
            Link._open = self

    @classmethod
    def current(cls) -> Optional["Link"]:
        """The link open in this process (also one closing itself), or None:
        the way back to a link that was dropped without a close."""
        with Link._gate:
            return Link._open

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

    @property
    def cancel_limit(self) -> Optional[int]:
        """How long a call that can be cancelled may keep its port, in ms, or None."""
        return self._cancel_limit

    @cancel_limit.setter
    def cancel_limit(self, value: Optional[Milliseconds]) -> None:
        self._cancel_limit = arguments.optional_milliseconds("cancel_limit", value, WAIT_MAX)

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

    @property
    def closing(self) -> bool:
        """True from the first close on: the link takes no new calls."""
        return self._closing

    def close(self, limit: Milliseconds = 0) -> None:
        """Frees the ports still held, then closes the link (Close_Unite).

        Waits up to ``limit`` for calls still running on its ports. Calls
        whose caller is gone (cancelled, or interrupted by Ctrl-C) do not stop
        it: the link closes itself when the last of them ends. If calls of
        callers still waiting run when the limit is up, raises
        PlcLinkBusyError naming them and leaves the link open but taking no
        new calls: close it again once they have ended. Close the link on the
        thread that opened it: only then does the library mark the link closed.
        """
        ms = arguments.milliseconds("limit", limit, WAIT_MAX)
        self._start_closing()
        self._wait_idle(ms)
        self._close_now(ms, False)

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

    def _close_now(self, waited: int, leaving: bool) -> None:
        """Closes now, or, while calls whose caller is gone still run (with
        leaving, any call), when the last of them ends."""
        with self._changed:
            if self._closed or self._close_when_done:
                return
            self._closing = True
            waiting = [p.number for p in self._ports if p._busy and not (p._abandoned or leaving)]
            if waiting:
                raise PlcLinkBusyError(
                    "the link is not closed: port%s %s still in a call after %d ms (it takes no new calls; close "
                    "it again when they have ended)" % ("s" if len(waiting) > 1 else "",
                                                        ", ".join(map(str, waiting)), waited), waiting)
            for port in list(self._ports):
                if port._busy:
                    port._freed = True
                    port._free_when_done = True
                else:
                    self._release(port)
            if self._busy_ports():
                self._close_when_done = True
            else:
                self._finish()

    def _release(self, port: "Port") -> int:
        code = int(native.Free_Port(port.number))
        if code == 0 or self._closing:
            # Closing the driver lets every port go, refused or not.
            port._freed = True
            port._released = True
            self._ports.remove(port)
        return code

    def _finish(self) -> None:
        native.Close_Unite()
        self._closed = True
        self._close_when_done = False
        with Link._gate:
            if Link._library_owner == threading.get_ident():
                Link._library_owner = None
            if Link._open is self:
                Link._open = None

    def _check_open(self) -> None:
        if self._closing:
            raise PlcLinkClosedError("the link is closed" if self._closed else "the link is closing")

    def _busy_message(self, port: "Port") -> str:
        left = max(0, int((port._until - time.monotonic()) * 1000)) if port._until is not None else 0
        return ("port %d is still in a %s (a cancelled call lasts until the library returns, here at most %d ms "
                "more): one call on a port at a time" % (port.number, "cancelled call" if port._abandoned
                                                         else "call", left))

    def _begin(self, port: "Port", call: Optional[Call] = None) -> int:
        """Makes the call the one running on the port; returns its number."""
        with self._changed:
            self._check_open()
            if port._freed:
                raise PlcLinkClosedError("port %d is freed" % port.number)
            if port._busy:
                raise PlcLinkBusyError(self._busy_message(port), [port.number])
            port._busy = True
            bound = call.bound(self.hsl) if call is not None else 0
            port._until = time.monotonic() + bound / 1000.0
            port._calls += 1
            return port._calls

    def _abandon(self, port: "Port", call: int) -> None:
        """The caller of the port's call (by its number) is gone (cancelled, interrupted)."""
        with self._changed:
            if port._busy and port._calls == call:
                port._abandoned = True

    def _end(self, port: "Port") -> None:
        with self._changed:
            port._busy = False
            port._abandoned = False
            port._until = None
            if port._free_when_done:
                port._free_when_done = False
                self._release(port)
            if self._close_when_done and not self._busy_ports():
                self._finish()
            self._changed.notify_all()

    def _free(self, port: "Port", quietly: bool) -> int:
        """Frees a port; a port in a call is refused (quietly: freed when its
        call ends). A refused release keeps the port the link's: free() tries
        again, closing the link lets it go."""
        with self._changed:
            if port._released or port._free_when_done:
                return 0
            if port._busy:
                if not quietly:
                    raise PlcLinkBusyError("port %d is still in a call: free it after" % port.number, [port.number])
                port._freed = True
                port._free_when_done = True
                return 0
            code = self._release(port)
            if quietly:
                port._freed = True
            return code

    def __enter__(self) -> "Link":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        # An exception on its way out is never replaced by a busy one: the
        # calls still running then end the link's life.
        ms = self._close_limit
        self._start_closing()
        self._wait_idle(ms)
        self._close_now(ms, kind is not None)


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
        self._abandoned = False
        self._until: Optional[float] = None
        self._calls = 0
        self._freed = False
        self._released = False
        self._free_when_done = False

    @property
    def busy(self) -> bool:
        """True while a call runs on the port (also a cancelled one)."""
        return self._busy

    @property
    def freed(self) -> bool:
        """True once the port is freed, or to be freed when its call ends: it takes no calls."""
        return self._freed

    @property
    def released(self) -> bool:
        """True once the driver let the port go."""
        return self._released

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
        """Runs a checked call on the port, as the one call on it.

        On the main thread a call that can wait runs on a thread of its own
        while this one waits in slices, so that Ctrl-C raises
        KeyboardInterrupt at once; the port then stays busy until the
        library returns, as after a cancel."""
        number = self.link._begin(self, call)
        if threading.current_thread() is not threading.main_thread() or call.bound(self.link.hsl) == 0:
            try:
                return call.run(self.number)
            finally:
                self.link._end(self)
        outcome: Dict[str, object] = {}
        done = threading.Event()

        def work(worker: _Worker) -> None:
            try:
                outcome["answer"] = call.run(self.number)
            except BaseException as error:  # handed to the waiting caller
                outcome["error"] = error
            finally:
                self.link._end(self)
                worker.done()
                done.set()

        try:
            _Worker.run(work)
        except BaseException:
            self.link._end(self)
            raise
        try:
            while not done.wait(_SLICE_S):
                pass
        except BaseException:
            self.link._abandon(self, number)
            raise
        error = outcome.get("error")
        if isinstance(error, BaseException):
            raise error
        answer = outcome.get("answer")
        assert answer is None or isinstance(answer, Answer)
        return answer

    def free(self) -> None:
        """Frees the port (Free_Port); raises PlcLinkCallError when the driver
        refuses (the port stays the link's: free it again), PlcLinkBusyError
        while a call runs on it."""
        _check("Free_Port", self.link._free(self, False))

    def __enter__(self) -> "Port":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        # A refused release is reported, unless it would hide the error on the
        # way out; a port whose caller is gone is freed when its call ends.
        if kind is None and not (self._busy and self._abandoned):
            self.free()
        else:
            self.link._free(self, True)
