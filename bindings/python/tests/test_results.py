"""What a result means for the entry that gave it, the raw code beside it,
the empty answer, and the errors' one base type."""
import pickle

import pytest

import plclink

PLAIN = "SIM,0,254,0,0,0"


def said(failure):
    # Every pair of names that share a code, told apart by a match.
    match failure:
        case plclink.Failure.TOO_LONG:
            return "too long"
        case plclink.Failure.RELEASE_REFUSED:
            return "release refused"
        case plclink.Failure.NOT_OPEN:
            return "not open"
        case plclink.Failure.EMPTY_REQUEST:
            return "empty"
        case plclink.Failure.NO_PORT:
            return "no port"
        case plclink.Failure.OUTSTANDING:
            return "outstanding"
        case other:
            return other.name


def test_each_code_is_named_for_the_entry_that_gave_it(trace):
    names = []
    with plclink.Link(PLAIN) as link:
        held = []
        with pytest.raises(plclink.PlcLinkCallError) as no_port:
            while True:
                held.append(link.port())
        assert (len(held), no_port.value.entry, no_port.value.code) == (16, "Get_Port", 3)
        names.append(said(no_port.value.failure))
        port = held[0]
        port.send(b"\x36\x06")
        for request in (b"\x36\x06", bytes(129), b""):
            with pytest.raises(plclink.PlcLinkCallError) as refused:
                port.send(request)
            names.append(said(refused.value.failure))
            if refused.value.code == 3:
                port.receive()
        other = held[1]
        assert plclink.native.Free_Port(other.number) == 0, "freed behind the package's back"
        with pytest.raises(plclink.PlcLinkCallError) as release:
            other.free()
        assert (release.value.entry, release.value.code) == ("Free_Port", 1)
        assert "RELEASE_REFUSED" in str(release.value) and "TOO_LONG" not in str(release.value)
        names.append(said(release.value.failure))
        for p in held[2:]:
            p.free()
    names.append(said(plclink.PlcLinkCallError("Get_Port", 2).failure))
    assert names == ["no port", "outstanding", "too long", "empty", "release refused", "not open"]


def test_the_raw_codes_keep_the_headers_names():
    assert (plclink.Code.TOO_LONG, plclink.Code.RELEASE_REFUSED, plclink.Code.ANSWER_FF) == (1, 1, 146)
    assert len({f.value for f in plclink.Failure}) == len(plclink.Failure), "no member is an alias of another"
    assert plclink.failure_of("UNITObis", 5) is plclink.Failure.DRIVER_RESULT
    assert plclink.failure_of("UNITObis", 6) is plclink.Failure.DRIVER_REFUSED
    assert plclink.failure_of("UNITI", 5) is plclink.Failure.UNKNOWN


def test_an_empty_answer_is_146_and_does_not_begin_with_ff(trace):
    with plclink.Link(PLAIN) as link, link.port() as port:
        empty = port.exchange(b"\x3b")
        assert (empty.data, empty.code, empty.begins_with_ff) == (b"", 146, False)
        ff = port.exchange(b"\x37")
        assert (ff.data, ff.code, ff.begins_with_ff) == (b"\xff\x01", 146, True)


@pytest.mark.parametrize("error", [
    plclink.PlcLinkCallError("Free_Port", 1),
    plclink.PlcLinkBusyError("port 3 is still in a call", [3]),
    plclink.PlcLinkLoadError("cannot load plclink.dll"),
])
def test_one_base_type_and_errors_that_survive_pickling(error):
    assert isinstance(error, plclink.PlcLinkError)
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and str(copy) == str(error)
    for name in ("entry", "code", "failure", "meaning", "ports"):
        assert getattr(copy, name, None) == getattr(error, name, None), name


def test_a_load_error_is_an_os_error_too():
    assert issubclass(plclink.PlcLinkLoadError, OSError)
