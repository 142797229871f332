"""Closing never frees a port under a running call: the link waits for it
up to the limit given, else names the busy ports; a port in a call refuses
to be freed, or is freed when the call ends."""
import datetime
import threading
import time

import pytest

import plclink
from conftest import PARKED_MS

HSL = "HSL,0,254,0,0,0"
PLAIN = "SIM,0,254,0,0,0"
PARKED = b"\x3a"
PARKED_ANSWER = b"\x66\x3a"


def park(port):
    """Starts an exchange that sits in UNITI's 30000 ms wait until the
    simulator answers; returns the thread and what it got."""
    outcome = {}

    def run():
        try:
            outcome["answer"] = port.exchange(PARKED)
        except BaseException as error:  # checked by the test
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    deadline = time.monotonic() + 2
    while not port.busy:
        assert time.monotonic() < deadline, "the call runs"
        time.sleep(0.002)
    return thread, outcome


def test_close_waits_up_to_its_limit_then_names_the_busy_port(trace):
    mark = trace.mark()
    link = plclink.Link(HSL)
    port = link.port()
    thread, outcome = park(port)
    start = time.monotonic()
    with pytest.raises(plclink.PlcLinkBusyError) as caught:
        link.close(limit=datetime.timedelta(milliseconds=100))
    waited = time.monotonic() - start
    assert 0.09 <= waited < (PARKED_MS - 100) / 1000, "waited its limit: %.3f s" % waited
    assert caught.value.ports == (port.number,)
    assert "port %d" % port.number in str(caught.value)
    with pytest.raises(plclink.PlcLinkBusyError):
        link.__exit__(None, None, None)
    with pytest.raises(ValueError, match="closing"):
        link.port()
    assert thread.is_alive() and not link.closed
    link.close(limit=10000)
    thread.join()
    assert "error" not in outcome, "the parked call was not cut off: %r" % outcome.get("error")
    assert outcome["answer"].data == PARKED_ANSWER
    text = trace.since(mark)
    fetched = text.find("Drv_Fetch port=%d address=20 00 FE 00 00 00 -> 0 count=2 data=66 3A" % port.number)
    released = text.find("Drv_Release_Port port=%d" % port.number)
    assert 0 <= fetched < released, "released after its answer:\n" + text
    assert link.closed and port.freed


def test_leaving_the_with_block_waits_its_close_limit(trace):
    with plclink.Link(HSL, close_limit=10000) as link:
        port = link.port()
        thread, outcome = park(port)
    thread.join()
    assert outcome["answer"].data == PARKED_ANSWER and link.closed


def test_a_port_in_a_call_refuses_to_be_freed_or_frees_itself_after(trace):
    with plclink.Link(HSL) as link:
        port = link.port()
        thread, outcome = park(port)
        with pytest.raises(plclink.PlcLinkBusyError, match="port %d" % port.number):
            port.free()
        with pytest.raises(plclink.PlcLinkBusyError, match="one call on a port at a time"):
            port.exchange(b"\x36\x06")
        mark = trace.mark()
        port.__exit__(KeyError, KeyError("on its way out"), None)
        assert "Drv_Release_Port" not in trace.since(mark), "not released under the call"
        with pytest.raises(ValueError, match="freed"):
            port.exchange(b"\x36")
        thread.join()
        assert outcome["answer"].data == PARKED_ANSWER
        assert "Drv_Release_Port port=%d -> 0" % port.number in trace.since(mark), "released after it"
