"""Each entry through the Python binding, against libplclink.so and the simulator."""
import ctypes
import threading
import time

import pytest

import plclink
from plclink import native
from conftest import ANSWER_128

HSL = "HSL,0,254,0,0,0"
PLAIN = "SIM,0,254,0,0,0"


def record(data=b"", capacity=0):
    r = plclink.MessageRecord()
    r.capacity = capacity
    r.length = len(data)
    ctypes.memmove(r.data, data, len(data))
    return r


def answer_of(r):
    return bytes(r.data[:r.length])


def fails(code, entry, call, *args, **kwargs):
    with pytest.raises(plclink.PlcLinkCallError) as caught:
        call(*args, **kwargs)
    error = caught.value
    assert (error.code, error.entry) == (code, entry), str(error)
    assert error.meaning == plclink.meaning(entry, code)
    assert error.failure is plclink.failure_of(entry, code)
    assert error.meaning in str(error)
    return error


def test_record_layout_as_the_header_declares_it():
    assert ctypes.sizeof(plclink.MessageRecord) == 1028
    assert [plclink.MessageRecord.capacity.offset, plclink.MessageRecord.length.offset,
            plclink.MessageRecord.data.offset] == [0, 2, 4]


def test_identity_and_placeholders(trace):
    assert native.Get_Ident() == 10
    assert (native.HPFS_Req(7), native.HPFS_Req2(-7), native.HPFS_Req3(1, 2)) == (0, 0, 0)


def test_every_exchange_entry_through_the_prototypes(trace):
    tool = ctypes.create_string_buffer(HSL.encode())
    assert native.SetPLCTool(tool) == 0
    assert tool.value == b"HSL 0.254.0.0.0", "the text as the library rewrote it"
    port = ctypes.c_int16()
    assert native.Get_Port(ctypes.byref(port)) == 0
    p = port.value
    assert 1 <= p <= 16

    request = record(b"\x36\x06")
    answer = record(capacity=130)
    assert native.UNITO(p, ctypes.byref(request)) == 0
    assert native.UNITI(p, ctypes.byref(answer)) == 0
    assert answer_of(answer) == b"\x66\x06\x00\x2a"

    answer = record(capacity=130)
    assert native.UNITO_TIMEOUT(p, ctypes.byref(request), 500) == 0
    assert native.UNITI_TIMEOUT(p, ctypes.byref(answer), 1000) == 0
    assert answer_of(answer) == b"\x66\x06\x00\x2a"

    before = native.UNITObis(-1) & 0xFFFF
    assert native.UNITObis(p) == 0, "resends the short request"
    assert native.UNITObis(-1) & 0xFFFF == (before + 1) & 0xFFFF
    answer = record(capacity=130)
    assert native.UNITI_2(p, ctypes.byref(answer), 0x66) == 0
    assert answer_of(answer) == b"\x66\x06\x00\x2a"

    long_request = record(b"\x40\x06\x00")
    answer = record(capacity=130)
    assert native.UNITOL(p, ctypes.byref(long_request)) == 0
    assert native.UNITI(p, ctypes.byref(answer)) == 0
    assert answer_of(answer) == b"\x40\x06\x00"

    assert native.UNITO(17, ctypes.byref(request)) == 107
    assert native.UNITI(-3, None) == 107
    assert native.Free_Port(p) == 0
    assert native.Close_Unite() == 0
    assert native.Get_Port(ctypes.byref(port)) == 2, "closed"
    assert native.Open_Unite() == 0
    assert native.ShutDownPCNC() == 0, "no session to end on the native build"
    assert native.Close_Unite() == 0


def test_set_plc_tool_takes_only_a_writable_buffer():
    text = b"HSL,0,254,0,0,0"
    for wrong in (text, bytearray(text), None, "HSL"):
        with pytest.raises(ctypes.ArgumentError):
            native.SetPLCTool(wrong)
    assert text == b"HSL,0,254,0,0,0"


def test_the_tool_text_as_the_library_rewrote_it(trace):
    with plclink.Link(HSL) as link:
        assert link.tool == "HSL 0.254.0.0.0"
    with plclink.Link() as link:
        assert link.tool is None
    with plclink.Link("SIM 1,2,3.4,5") as link:
        assert link.tool == "SIM 1 2.3.4.5", "the first comma becomes a space, the later ones dots"


def test_a_1024_byte_long_request_and_a_128_byte_answer(trace):
    request = bytes((i * 7 + 1) & 0xFF for i in range(1024))
    mark = trace.mark()
    with plclink.Link(HSL) as link, link.port() as port:
        echo = port.exchange(request, long_request=True, wait=2000)
        assert echo.data == request[:128]
        assert "Drv_Send_Long port=%d count=1024" % port.number in trace.since(mark)
        full = port.exchange(b"\x39")
        assert (full.data, full.code, full.begins_with_ff) == (ANSWER_128, 0, False)
        fails(102, "UNITI_TIMEOUT", port.exchange, b"\x39", wait=20, room=127)


@pytest.mark.parametrize("request_bytes, options, entry, code", [
    (bytes(129), {}, "UNITO", 1),
    (bytes(129), {"send_timeout": 10}, "UNITO_TIMEOUT", 1),
    (bytes(1025), {"long_request": True}, "UNITOL", 1),
    (bytes(5000), {"long_request": True}, "UNITOL", 1),
    (b"", {}, "UNITO", 2),
])
def test_requests_the_library_refuses(trace, request_bytes, options, entry, code):
    with plclink.Link(PLAIN) as link, link.port() as port:
        fails(code, entry, port.exchange, request_bytes, **options)
        assert port.exchange(b"\x36\x06").data == b"\x66\x06\x00\x2a", "the port still works"


def test_146_is_returned_not_lost(trace):
    with plclink.Link(PLAIN) as link, link.port() as port:
        answer = port.exchange(b"\x37\x00")
        assert (answer.data, answer.code, answer.begins_with_ff) == (b"\xff\x01", 146, True)
        assert port.exchange(b"\x37", expect=0xFF).begins_with_ff, "UNITI_2 too"
        assert port.exchange(b"\x37", wait=100).begins_with_ff, "UNITI_TIMEOUT too"


def test_103_at_once_on_a_plain_driver_and_after_a_counted_resend_on_hsl(trace):
    with plclink.Link(PLAIN) as link, link.port() as port:
        before = link.resend_count
        fails(103, "UNITI", port.exchange, b"\x38")
        assert link.resend_count == before, "no resend on a plain driver"
    with plclink.Link(HSL) as link, link.port() as port:
        before = link.resend_count
        start = time.monotonic()
        fails(103, "UNITI_TIMEOUT", port.exchange, b"\x38", wait=40)
        # Two waits of 40 ms on a millisecond tick: each at least 39 ms of real time.
        assert time.monotonic() - start >= 0.078, "two waits of 40 ms"
        assert link.resend_count == before + 1, "the resend is counted"
        assert link.resend_count == native.UNITObis(-1) & 0xFFFF

        port.send(b"\x36\x06")
        fails(3, "UNITObis", port.resend)
        port.receive(wait=2000)
        port.resend()
        assert link.resend_count == before + 3, "resends count, refused or not"
        assert port.receive(wait=2000).data == b"\x66\x06\x00\x2a"


def test_two_threads_exchange_on_two_ports_at_once(trace):
    with plclink.Link(HSL) as link, link.port() as first, link.port() as second:
        assert first.number != second.number
        start = threading.Barrier(2)
        errors = []

        def work(port, tag):
            try:
                start.wait()
                for i in range(25):
                    request = bytes([0x50, tag, i])
                    assert port.exchange(request, wait=2000).data == request
            except BaseException as error:  # reported by the main thread
                errors.append(error)

        threads = [threading.Thread(target=work, args=(first, 1)), threading.Thread(target=work, args=(second, 2))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors


def test_a_failed_exchange_frees_the_port_and_closes_the_link(trace):
    mark = trace.mark()
    with pytest.raises(plclink.PlcLinkCallError) as caught:
        with plclink.Link(PLAIN) as link, link.port() as port:
            port.exchange(b"\x38")
    assert caught.value.code == 103
    text = trace.since(mark)
    release = text.find("Drv_Release_Port port=%d -> 0" % port.number)
    assert release >= 0, text
    assert text.rfind("Drv_Close -> 0") > release, text
    assert port.freed and link.closed
    assert native.Get_Port(ctypes.byref(ctypes.c_int16())) == 2, "the link is closed"
    with pytest.raises(ValueError):
        port.exchange(b"\x36")
    with plclink.Link(PLAIN) as again, again.port() as same:
        assert same.number == port.number, "the port is free again"


def test_closing_the_link_frees_the_ports_still_held(trace):
    mark = trace.mark()
    link = plclink.Link(PLAIN)
    a, b = link.port(), link.port()
    link.close()
    text = trace.since(mark)
    assert "Drv_Release_Port port=%d -> 0" % a.number in text
    assert "Drv_Release_Port port=%d -> 0" % b.number in text
    link.close()
    with pytest.raises(ValueError):
        link.port()
    with pytest.raises(ValueError):
        link.resend_count


def test_opening_errors_leave_nothing_open(trace):
    error = fails(-1, "SetPLCTool", plclink.Link, "FIP,1,2")
    assert error.failure is plclink.Failure.OPEN_FAILED
    assert "network tool text" in error.meaning
    with plclink.Link(PLAIN) as link:
        with pytest.raises(RuntimeError):
            plclink.Link()
        with link.port() as port:
            with pytest.raises(ValueError):
                port.exchange(b"\x01", long_request=True, send_timeout=5)
            with pytest.raises(ValueError):
                port.exchange(b"\x01", wait=5, expect=0x66)
    with plclink.Link() as link:
        assert not link.closed


def test_meanings_told_apart_per_entry():
    m = plclink.meaning
    assert m("Get_Port", 3) != m("UNITO", 3)
    assert m("Free_Port", 1) != m("UNITO", 1) != m("UNITOL", 1)
    assert m("Open_Unite", -1) != m("SetPLCTool", -1)
    assert m("UNITI", 6) != m("UNITO", 6) != m("UNITObis", 6)
    assert m("UNITObis", 5) == "the driver's own result of the resend"
    assert m("UNITI", 5) == "a result this entry is not known to give"
    assert m("UNITObis", 107) == "the port number is outside 1 to 16"
    assert plclink.PlcLinkCallError("UNITObis", 5).failure is plclink.Failure.DRIVER_RESULT
    assert plclink.PlcLinkCallError("UNITI", 104).failure is plclink.Failure.DOES_NOT_FIT
