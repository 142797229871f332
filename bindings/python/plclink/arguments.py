"""The checks of the arguments, made before anything goes to the library.
A wrong type raises TypeError, a value out of range ValueError, each
naming the argument."""
import datetime
from typing import Optional, Union

Milliseconds = Union[int, datetime.timedelta]
"""A time: int milliseconds, or a datetime.timedelta (a fraction of a
millisecond counts as a whole one)."""

WAIT_MAX = 0xFFFFFFFF  # UNITI_TIMEOUT's unsigned 32-bit milliseconds
SEND_TIMEOUT_MAX = 0x7FFFFFFF  # UNITO_TIMEOUT's signed 32-bit time-out

_MILLISECOND = datetime.timedelta(milliseconds=1)


def _is_int(value: object) -> bool:
    # True and False are ints to Python, not numbers to us.
    return isinstance(value, int) and not isinstance(value, bool)


def milliseconds(name: str, value: object, maximum: int) -> int:
    if isinstance(value, datetime.timedelta):
        # divmod, not -(-value // 1 ms): negating timedelta.max overflows.
        whole, part = divmod(value, _MILLISECOND)
        ms = whole + (1 if part else 0)
    elif _is_int(value):
        assert isinstance(value, int)
        ms = value
    else:
        raise TypeError("%s: int milliseconds or a datetime.timedelta, not %s" % (name, type(value).__name__))
    if not 0 <= ms <= maximum:
        raise ValueError("%s: %d ms; it takes 0 to %d ms" % (name, ms, maximum))
    return ms


def optional_milliseconds(name: str, value: object, maximum: int) -> Optional[int]:
    return None if value is None else milliseconds(name, value, maximum)


def number(name: str, value: object, low: int, high: int) -> int:
    if not _is_int(value):
        raise TypeError("%s: an int, not %s" % (name, type(value).__name__))
    assert isinstance(value, int)
    if not low <= value <= high:
        raise ValueError("%s: %d; it takes %d to %d" % (name, value, low, high))
    return value


def flag(name: str, value: object) -> bool:
    if not isinstance(value, bool):
        raise TypeError("%s: True or False, not %s" % (name, type(value).__name__))
    return value


def request_bytes(value: object) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError("request: bytes, bytearray or memoryview, not %s" % type(value).__name__)
    return bytes(value)


def tool_text(value: object) -> Optional[bytes]:
    """The tool text as the library takes it: Latin-1, without a 0 byte."""
    if value is None:
        return None
    if isinstance(value, str):
        try:
            text = value.encode("latin-1")
        except UnicodeEncodeError as error:
            raise ValueError("tool: %r is not Latin-1 (character %d)" % (value, error.start)) from None
    elif isinstance(value, (bytes, bytearray)):
        text = bytes(value)
    else:
        raise TypeError("tool: a str such as \"HSL,0,254,0,0,0\", or None for the default link, not %s"
                        % type(value).__name__)
    if b"\0" in text:
        raise ValueError("tool: %r holds a 0 byte, which would end the text there" % (value,))
    return text
