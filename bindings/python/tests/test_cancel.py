"""A call whose caller is gone (cancelled, timed out, Ctrl-C): the caller's
exception leaves every with block as it is, the port comes back when the
library returns, the link closes itself after; and a link never closed can
be found again."""
import asyncio
import gc
import time

import pytest

import plclink
import plclink.aio
from plclink.arguments import WAIT_MAX

HSL = "HSL,0,254,0,0,0"
PLAIN = "SIM,0,254,0,0,0"
NEVER = b"\x38"
READ = b"\x36\x06"
READ_ANSWER = b"\x66\x06\x00\x2a"


def test_a_timeout_leaves_async_with_at_once_and_the_link_closes_itself_after(trace):
    mark = trace.mark()

    async def main():
        start = time.monotonic()
        with pytest.raises(asyncio.TimeoutError):
            async with plclink.aio.Link(HSL, default_wait=1000) as link, link.port() as port:
                await asyncio.wait_for(port.exchange(NEVER), timeout=0.05)
        left = time.monotonic() - start
        assert left < 1, "the TimeoutError, not a busy error, and long before the call ends: %.3f s" % left
        assert port.busy and link.closing and not link.closed
        while not link.closed:
            # Two waits of 1000 ms on the HSL driver.
            assert time.monotonic() - start < 5, "the call ends within its waits"
            await asyncio.sleep(0.005)
        assert time.monotonic() - start >= 1.99
        assert port.released and not port.busy

    asyncio.run(main())
    text = trace.since(mark)
    assert text.rfind("Drv_Poll") < text.find("Drv_Release_Port") < text.find("Drv_Close"), text
    # The library's link was closed on the call's thread; the next open on this thread sets that right.
    with plclink.Link() as default, default.port() as port:
        assert port.exchange(READ).data == READ_ANSWER


def test_a_wait_that_could_keep_a_cancelled_call_s_port_too_long_is_refused(trace):
    async def main():
        async with plclink.aio.Link(HSL) as link, link.port() as port:
            mark = trace.mark()
            cases = [({"wait": WAIT_MAX}, "wait: 4294967295 ms"),
                     ({"wait": 60001}, "wait: 60001 ms"),
                     ({"send_timeout": 120001, "wait": 0}, "send_timeout: 120001 ms")]
            for options, words in cases:
                with pytest.raises(ValueError, match=words) as caught:
                    await port.exchange(NEVER, **options)
                assert "cancel_limit of 120000 ms" in str(caught.value)
                assert not isinstance(caught.value, plclink.PlcLinkError)
            link.sync.default_wait = WAIT_MAX
            with pytest.raises(ValueError, match="default_wait: 4294967295 ms"):
                await port.receive()
            link.sync.default_wait = None
            link.sync.cancel_limit = 1000
            with pytest.raises(ValueError, match="wait: none .UNITI waits 30000 ms. lets a cancelled call keep port"):
                await port.exchange(NEVER)
            assert "Drv_" not in trace.since(mark), "refused before anything was sent"
            assert not port.busy
            # Within the limit (two waits of 60000 ms and their polls), and without one.
            link.sync.cancel_limit = 120010
            assert (await port.exchange(READ, wait=60000)).data == READ_ANSWER
            link.sync.cancel_limit = None
            assert (await port.exchange(READ, wait=WAIT_MAX)).data == READ_ANSWER
        # On another driver a wait is one poll: nothing keeps the port.
        async with plclink.aio.Link(PLAIN, cancel_limit=0) as link, link.port() as port:
            assert (await port.exchange(READ, wait=WAIT_MAX)).data == READ_ANSWER

    asyncio.run(main())


def test_every_refusal_of_a_closing_or_closed_link_is_one_of_the_family(trace):
    async def main():
        link = plclink.aio.Link(HSL)
        port = link.port()
        task = asyncio.ensure_future(port.exchange(b"\x3a"))
        await asyncio.sleep(0.05)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        await link.close()
        closing = [port.exchange(READ), port.receive()]
        for call in closing:
            with pytest.raises(plclink.PlcLinkClosedError, match="closing"):
                await call
        while not link.closed:
            await asyncio.sleep(0.005)
        with pytest.raises(plclink.PlcLinkClosedError, match="closed"):
            await port.exchange(READ)

    asyncio.run(main())
    link = plclink.Link(PLAIN)
    port = link.port()
    link.close()
    for action in (link.port, lambda: link.resend_count, lambda: port.exchange(READ), port.resend):
        with pytest.raises(plclink.PlcLinkError) as caught:
            action()
        assert isinstance(caught.value, plclink.PlcLinkClosedError) and isinstance(caught.value, ValueError)
    with plclink.Link(PLAIN) as held:
        with pytest.raises(plclink.PlcLinkError) as second:
            plclink.Link(PLAIN)
        assert isinstance(second.value, RuntimeError) and second.value.link is held


def test_a_link_never_closed_can_be_found_and_closed(trace):
    mark = trace.mark()
    plclink.Link(PLAIN).port()
    gc.collect()
    with pytest.raises(plclink.PlcLinkAlreadyOpenError) as caught:
        plclink.Link(PLAIN)
    dropped = plclink.Link.current()
    assert dropped is caught.value.link and dropped is not None and not dropped.closing
    dropped.close()
    assert plclink.Link.current() is None
    assert "Drv_Release_Port port=1 -> 0" in trace.since(mark)
    with plclink.Link(PLAIN) as again:
        assert plclink.Link.current() is again


INTERRUPTED = """
import os, signal, threading, time
import plclink

with plclink.Link("HSL,0,254,0,0,0", default_wait=300) as link:
    port = link.port()
    sent = []
    def interrupt():
        time.sleep(0.1)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt).start()
    try:
        with link, port:
            port.exchange(b"\\x38")
    except KeyboardInterrupt:
        landed = time.monotonic() - sent[0]
        print("interrupted within 100 ms", landed < 0.1)
        print("busy", port.busy, "closing", link.closing, "closed", link.closed)
    start = time.monotonic()
    while not link.closed and time.monotonic() - start < 3:
        time.sleep(0.005)
    print("closed after the call", link.closed, port.released)
with plclink.Link("SIM,0,254,0,0,0") as again, again.port() as port:
    print("again", port.exchange(b"\\x36\\x06").data.hex())
# The thread kept by an interrupted call is not the one the next call waits for.
with plclink.Link("HSL,0,254,0,0,0", default_wait=300) as link:
    first = link.port()
    threading.Thread(target=interrupt).start()
    try:
        with first:
            first.exchange(b"\\x38")
    except KeyboardInterrupt:
        pass
    with link.port() as second:
        print("another port meanwhile", second.exchange(b"\\x36\\x06").data.hex(), first.busy)
print("closing itself", link.closing, link.closed)
"""


def test_ctrl_c_in_a_blocking_exchange_lands_at_once_with_the_port_rule_of_a_cancel(built, tmp_path, run_script):
    config = tmp_path / "never.conf"
    config.write_text("38 => none\n36 06 => 66 06 00 2A\n")
    out = run_script(INTERRUPTED, {"PLCLINK_LIBRARY": built["library"], "PLCSIM_CONFIG": str(config)})
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "interrupted within 100 ms True",
        "busy True closing True closed False",
        "closed after the call True True",
        "again 6606002a",
        "another port meanwhile 6606002a True",
        "closing itself True False",
    ], out.stdout + out.stderr
