"""plclink.aio: exchanges awaited on threads of their own, and cancelling
one: the caller is released at once, the port stays busy until the
library returns."""
import asyncio
import concurrent.futures
import threading
import time

import pytest

import plclink
import plclink.aio
from conftest import PARKED_MS

HSL = "HSL,0,254,0,0,0"
PLAIN = "SIM,0,254,0,0,0"
READ = b"\x36\x06"
READ_ANSWER = b"\x66\x06\x00\x2a"


def test_exchange_send_and_receive_are_awaited(trace):
    async def main():
        async with plclink.aio.Link(HSL, default_wait=2000) as link:
            assert link.tool == "HSL 0.254.0.0.0"
            async with link.port() as port:
                assert (await port.exchange(READ)).data == READ_ANSWER
                await port.send(READ)
                assert (await port.receive(wait=2000)).data == READ_ANSWER
                with pytest.raises(plclink.PlcLinkCallError) as caught:
                    await port.exchange(bytes(129))
                assert (caught.value.entry, caught.value.code) == ("UNITO", 1)
                with pytest.raises(ValueError, match="room"):
                    await port.exchange(READ, room=2000)
                assert not port.busy
            assert port.freed
        assert link.closed

    asyncio.run(main())


def test_cancelling_releases_the_caller_at_once_and_the_port_stays_busy(trace):
    async def main():
        async with plclink.aio.Link(HSL) as link:
            port = link.port()
            start = time.monotonic()
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(port.exchange(b"\x3a"), 0.05)
            assert time.monotonic() - start < PARKED_MS / 2000, "released at once"
            assert port.busy, "the library's call still runs"
            with pytest.raises(plclink.PlcLinkBusyError) as caught:
                await port.exchange(READ)
            assert caught.value.ports == (port.number,)
            assert "port %d" % port.number in str(caught.value) and "cancelled" in str(caught.value)
            while port.busy:
                assert time.monotonic() - start < 5, "the parked call returns"
                await asyncio.sleep(0.005)
            assert time.monotonic() - start >= (PARKED_MS - 50) / 1000, "busy until the library returned"
            assert (await port.exchange(READ)).data == READ_ANSWER, "then the port takes calls again"
            await port.__aexit__(None, None, None)

    asyncio.run(main())


def test_a_cancelled_task_leaves_the_port_to_be_freed_after_its_call(trace):
    async def main():
        link = plclink.aio.Link(HSL)
        async with link.port() as port:
            task = asyncio.ensure_future(port.exchange(b"\x3a"))
            await asyncio.sleep(0.05)
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
        assert port.freed and port.busy, "freed after the call, which still runs"
        start = time.monotonic()
        await link.close()
        assert time.monotonic() - start < 0.1, "a cancelled call does not hold the close up"
        assert link.closing and not link.closed, "the link closes itself when the call ends"
        with pytest.raises(plclink.PlcLinkAlreadyOpenError) as caught:
            plclink.aio.Link(HSL)
        assert caught.value.link is link.sync and "closes itself" in str(caught.value)
        while not link.closed:
            assert time.monotonic() - start < 5, "the parked call returns"
            await asyncio.sleep(0.005)
        async with plclink.aio.Link(HSL):
            pass

    mark = trace.mark()
    asyncio.run(main())
    text = trace.since(mark)
    fetched = text.find("data=66 3A (answer")
    assert 0 <= fetched < text.find("Drv_Release_Port") < text.find("Drv_Close"), text


def test_the_event_loop_runs_while_a_call_waits_and_the_pool_is_not_used(trace):
    blocker = threading.Event()

    async def main():
        # The loop's default pool is one thread, and that one is taken.
        loop = asyncio.get_running_loop()
        loop.set_default_executor(concurrent.futures.ThreadPoolExecutor(max_workers=1))
        taken = loop.run_in_executor(None, blocker.wait)
        ticks = 0

        async def tick():
            nonlocal ticks
            while True:
                ticks += 1
                await asyncio.sleep(0.01)

        ticker = asyncio.ensure_future(tick())
        async with plclink.aio.Link(HSL) as link, link.port() as port:
            answer = await asyncio.wait_for(port.exchange(b"\x3a"), 5)
        ticker.cancel()
        blocker.set()
        await taken
        return answer, ticks

    answer, ticks = asyncio.run(main())
    assert answer.data == b"\x66\x3a"
    assert ticks >= PARKED_MS / 10 / 2, "the loop ran during the call: %d ticks" % ticks


def test_close_waits_without_blocking_the_loop(trace):
    async def main():
        async with plclink.aio.Link(HSL, close_limit=5000) as link:
            port = link.port()
            call = asyncio.ensure_future(port.exchange(b"\x3a"))
            await asyncio.sleep(0.05)
            with pytest.raises(plclink.PlcLinkBusyError) as caught:
                await link.close(limit=50)
            assert caught.value.ports == (port.number,)
        assert (await call).data == b"\x66\x3a", "the call ran to its end"
        assert link.closed

    asyncio.run(main())
