"""plclink for asyncio: each exchange runs on a thread of its own.

    import plclink.aio

    async with plclink.aio.Link("HSL,0,254,0,0,0", default_wait=2000) as link:
        async with link.port() as port:
            answer = await port.exchange(bytes([0x36, 0x06]))

Cancelling an awaited call (``task.cancel()``, ``asyncio.wait_for``)
releases the awaiting coroutine at once. The library's call cannot be
interrupted: the port stays busy until it returns (its answer is dropped),
at most the call's waits, which the link's cancel_limit bounds; a new call
on the port raises PlcLinkBusyError until then. Leaving ``async with`` then
raises nothing of its own: the port is freed and the link closed when that
call ends. Opening, getting a port and closing run on the event loop's
thread: they do not wait for the PLC, and the library ties the link to the
thread that opened it.
"""
import asyncio
import threading
from types import TracebackType
from typing import Callable, Optional, Type, TypeVar, Union

from . import link as sync
from .arguments import WAIT_MAX, Milliseconds, milliseconds
from .link import Answer, Call
from .native import SHORT_DATA

T = TypeVar("T")

__all__ = ["Link", "Port"]


def _settle(future: "asyncio.Future[T]", result: Optional[T], error: Optional[BaseException]) -> None:
    if future.cancelled():
        return
    if error is not None:
        future.set_exception(error)
    else:
        future.set_result(result)  # type: ignore[arg-type]


async def _on_thread(name: str, work: Callable[[], T], done: Callable[[], None] = lambda: None,
                     gone: Callable[[], None] = lambda: None) -> T:
    """Runs work on a thread of its own; done runs on that thread after it,
    before the awaiting coroutine hears of the outcome; gone runs when the
    awaiting coroutine is cancelled first."""
    loop = asyncio.get_running_loop()
    future: "asyncio.Future[T]" = loop.create_future()

    def run() -> None:
        result: Optional[T] = None
        error: Optional[BaseException] = None
        try:
            result = work()
        except BaseException as e:  # handed to the awaiting coroutine
            error = e
        finally:
            done()
        try:
            loop.call_soon_threadsafe(_settle, future, result, error)
        except RuntimeError:
            pass  # the loop is closed: nobody waits for this any more

    thread = threading.Thread(target=run, name=name, daemon=True)
    try:
        thread.start()
    except BaseException:
        done()
        raise
    try:
        return await future
    except BaseException:
        gone()
        raise


class Port:
    """A port of an asyncio link; ``async with`` frees it (while a cancelled
    call still runs on it, when that call ends)."""

    def __init__(self, port: sync.Port) -> None:
        self._port = port

    @property
    def number(self) -> int:
        return self._port.number

    @property
    def busy(self) -> bool:
        """True while a call runs on the port (also a cancelled one)."""
        return self._port.busy

    @property
    def freed(self) -> bool:
        return self._port.freed

    async def _run(self, call: Call) -> Optional[Answer]:
        port = self._port
        call.check_cancellable(port.link, port.number)
        number = port.link._begin(port, call)
        return await _on_thread("plclink port %d" % port.number, lambda: call.run(port.number),
                                lambda: port.link._end(port), lambda: port.link._abandon(port, number))

    async def exchange(self, request: Union[bytes, bytearray, memoryview], *, long_request: bool = False,
                       send_timeout: Optional[Milliseconds] = None, wait: Optional[Milliseconds] = None,
                       expect: Optional[int] = None, room: int = SHORT_DATA) -> Answer:
        """plclink.Port.exchange on a thread of its own."""
        answer = await self._run(Call.exchange(self._port.link, request, long_request, send_timeout, wait, expect,
                                               room))
        assert answer is not None
        return answer

    async def send(self, request: Union[bytes, bytearray, memoryview], *, long_request: bool = False,
                   send_timeout: Optional[Milliseconds] = None) -> None:
        """plclink.Port.send on a thread of its own."""
        await self._run(Call.send(request, long_request, send_timeout))

    async def receive(self, *, wait: Optional[Milliseconds] = None, expect: Optional[int] = None,
                      room: int = SHORT_DATA) -> Answer:
        """plclink.Port.receive on a thread of its own."""
        answer = await self._run(Call.receive(self._port.link, wait, expect, room))
        assert answer is not None
        return answer

    @property
    def released(self) -> bool:
        return self._port.released

    def free(self) -> None:
        """Frees the port now; raises PlcLinkBusyError while a call runs on
        it, PlcLinkCallError when the driver refuses (free it again)."""
        self._port.free()

    async def __aenter__(self) -> "Port":
        return self

    async def __aexit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        if kind is None and not self._port.busy:
            self._port.free()
        else:
            self._port.link._free(self._port, True)


class Link:
    """plclink.Link for asyncio, opened at once. ``async with`` closes it,
    waiting up to close_limit for calls still running; cancelled calls do
    not hold it up: the link closes itself when the last of them ends.
    cancel_limit: an awaited call whose waits could keep its port longer is
    refused (ValueError); None: no limit."""

    def __init__(self, tool: Union[str, bytes, None] = None, *, default_wait: Optional[Milliseconds] = None,
                 close_limit: Milliseconds = 0, cancel_limit: Optional[Milliseconds] = sync.CANCEL_LIMIT) -> None:
        self._link = sync.Link(tool, default_wait=default_wait, close_limit=close_limit, cancel_limit=cancel_limit)

    @property
    def sync(self) -> sync.Link:
        """The link itself, for what needs no waiting (tool, resend_count, default_wait)."""
        return self._link

    @property
    def tool(self) -> Optional[str]:
        return self._link.tool

    @property
    def closed(self) -> bool:
        return self._link.closed

    @property
    def closing(self) -> bool:
        return self._link.closing

    def port(self) -> Port:
        """Obtains a port (Get_Port); ``async with`` frees it."""
        return Port(self._link.port())

    async def close(self, limit: Milliseconds = 0) -> None:
        """plclink.Link.close, waiting without blocking the event loop."""
        await self._close(milliseconds("limit", limit, WAIT_MAX), False)

    async def _close(self, ms: int, leaving: bool) -> None:
        self._link._start_closing()
        if self._link._busy_ports() and ms > 0:
            await _on_thread("plclink close", lambda: self._link._wait_idle(ms))
        self._link._close_now(ms, leaving)

    async def __aenter__(self) -> "Link":
        return self

    async def __aexit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        # An exception on its way out is never replaced by a busy one.
        await self._close(self._link.close_limit, kind is not None)
