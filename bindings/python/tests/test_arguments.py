"""Every argument is checked before anything goes to the library, and a
wrong one is told in words: TypeError for a wrong type, ValueError for a
value out of range."""
import datetime
import time

import pytest

import plclink

HSL = "HSL,0,254,0,0,0"
PLAIN = "SIM,0,254,0,0,0"
READ = b"\x36\x06"
READ_ANSWER = b"\x66\x06\x00\x2a"


@pytest.mark.parametrize("options, error, words", [
    ({"wait": -1}, ValueError, "wait: -1 ms; it takes 0 to 4294967295 ms"),
    ({"wait": 2 ** 32}, ValueError, "wait: 4294967296 ms"),
    ({"wait": datetime.timedelta(days=50)}, ValueError, "wait: 4320000000 ms"),
    ({"wait": datetime.timedelta(milliseconds=-1)}, ValueError, "wait: -1 ms"),
    ({"wait": datetime.timedelta.max}, ValueError, "wait: 86400000000000000 ms; it takes 0 to 4294967295 ms"),
    ({"wait": datetime.timedelta.min}, ValueError, "wait: -86399999913600000 ms"),
    ({"send_timeout": datetime.timedelta.max}, ValueError, "send_timeout: 86400000000000000 ms"),
    ({"wait": True}, TypeError, "wait: int milliseconds or a datetime.timedelta, not bool"),
    ({"wait": 200.0}, TypeError, "wait: int milliseconds or a datetime.timedelta, not float"),
    ({"wait": "200"}, TypeError, "not str"),
    ({"wait": 200, "expect": 0x66}, ValueError, "give wait or expect, not both"),
    ({"expect": 256}, ValueError, "expect: 256; it takes 0 to 255"),
    ({"expect": b"\x66"}, TypeError, "expect: an int, not bytes"),
    ({"room": 2000}, ValueError, "room: 2000; it takes 0 to 1024"),
    ({"room": -1}, ValueError, "room: -1"),
    ({"room": 12.5}, TypeError, "room: an int, not float"),
    ({"send_timeout": -5}, ValueError, "send_timeout: -5 ms"),
    ({"send_timeout": 2 ** 31}, ValueError, "it takes 0 to 2147483647 ms"),
    ({"send_timeout": None, "long_request": 1}, TypeError, "long_request: True or False, not int"),
    ({"long_request": True, "send_timeout": 5}, ValueError, "UNITOL has no time-out"),
], ids=lambda v: str(v) if isinstance(v, dict) else "")
def test_a_wrong_receive_or_send_argument_is_refused_before_the_send(trace, options, error, words):
    with plclink.Link(PLAIN) as link, link.port() as port:
        mark = trace.mark()
        with pytest.raises(error) as caught:
            port.exchange(READ, **options)
        assert words in str(caught.value)
        assert "ctypes" not in str(caught.value) and not isinstance(caught.value, plclink.PlcLinkError)
        assert "Drv_" not in trace.since(mark), "nothing went to the driver"
        assert not port.busy
        assert port.exchange(READ).data == READ_ANSWER, "the port still works: no 3"


@pytest.mark.parametrize("request_value, words", [
    ("6\x06", "request: bytes, bytearray or memoryview, not str"),
    (42, "not int"),
    ([0x36, 0x06], "not list"),
    (None, "not NoneType"),
])
def test_a_request_of_another_type_is_refused(trace, request_value, words):
    with plclink.Link(PLAIN) as link, link.port() as port:
        mark = trace.mark()
        with pytest.raises(TypeError, match=words):
            port.send(request_value)
        assert "Drv_" not in trace.since(mark)
    for bytes_like in (bytearray(READ), memoryview(READ)):
        with plclink.Link(PLAIN) as link, link.port() as port:
            assert port.exchange(bytes_like).data == READ_ANSWER


@pytest.mark.parametrize("tool, error, words", [
    (42, TypeError, "tool: a str such as \"HSL,0,254,0,0,0\", or None for the default link, not int"),
    (["HSL"], TypeError, "not list"),
    ("HSL,0,254\x00,0,0,0", ValueError, "holds a 0 byte"),
    ("HSL \u20ac", ValueError, "is not Latin-1"),
])
def test_a_wrong_tool_text_opens_nothing(trace, tool, error, words):
    mark = trace.mark()
    with pytest.raises(error, match=words):
        plclink.Link(tool)
    assert "Drv_Open" not in trace.since(mark), "the driver is not opened with an empty name"
    assert plclink.Link._open is None


@pytest.mark.parametrize("options, error", [
    ({"default_wait": -1}, ValueError),
    ({"default_wait": True}, TypeError),
    ({"close_limit": datetime.timedelta(seconds=-1)}, ValueError),
    ({"close_limit": None}, TypeError),
    ({"default_wait": datetime.timedelta.max}, ValueError),
    ({"close_limit": datetime.timedelta.max}, ValueError),
    ({"cancel_limit": datetime.timedelta.max}, ValueError),
    ({"cancel_limit": -1}, ValueError),
])
def test_wrong_link_settings_open_nothing(trace, options, error):
    with pytest.raises(error) as caught:
        plclink.Link(PLAIN, **options)
    assert str(caught.value).startswith(next(iter(options)) + ":"), "names the argument: %s" % caught.value
    assert plclink.Link._open is None


def test_the_limit_of_a_close_is_checked_by_name(trace):
    with plclink.Link(PLAIN) as link:
        with pytest.raises(ValueError, match="^limit: 86400000000000000 ms"):
            link.close(datetime.timedelta.max)
        assert not link.closing, "nothing was started"


def test_waits_as_timedelta_or_ms_and_the_links_default_wait(trace):
    with plclink.Link(HSL, default_wait=datetime.timedelta(milliseconds=40)) as link, link.port() as port:
        assert link.default_wait == 40
        start = time.monotonic()
        with pytest.raises(plclink.PlcLinkCallError) as caught:
            port.exchange(b"\x38")
        took = time.monotonic() - start
        assert (caught.value.entry, caught.value.code) == ("UNITI_TIMEOUT", 103), "the default wait, not UNITI's"
        assert 0.078 <= took < 5, "two waits of 40 ms (a wait is per attempt): %.3f s" % took
        assert port.exchange(READ, expect=0x66).data == READ_ANSWER, "expect: UNITI_2 as before"
        link.default_wait = datetime.timedelta(microseconds=1)
        assert link.default_wait == 1, "a fraction of a millisecond counts as one"
        with pytest.raises(ValueError):
            link.default_wait = -1
        link.default_wait = None
        assert link.default_wait is None
