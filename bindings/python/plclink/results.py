"""The result codes, and what a code means for the entry that returned it.

Several constants of plclink.h share a number (1 is TOO_LONG from a sender
and RELEASE_REFUSED from Free_Port), so ``Code`` holds the numbers and
``Failure`` the names of what happened, one member each.
"""
import enum
from typing import Final, Optional, Tuple


class Code:
    """The result codes as numbers, with the names of plclink.h."""

    OK: Final = 0
    OPEN_FAILED: Final = -1
    TOO_LONG: Final = 1
    RELEASE_REFUSED: Final = 1
    NOT_OPEN: Final = 2
    EMPTY_REQUEST: Final = 2
    NO_PORT: Final = 3
    OUTSTANDING: Final = 3
    DRIVER_REFUSED: Final = 6
    RESEND_REFUSED: Final = 101
    REFETCH_FAILED: Final = 102
    NO_ANSWER: Final = 103
    DOES_NOT_FIT: Final = 104
    PORT_BUSY: Final = 105
    BAD_PORT: Final = 107
    ANSWER_FF: Final = 146


class Failure(enum.Enum):
    """What a failed entry reports, named after the constant of plclink.h it
    gives for that entry. The values are not the codes."""

    UNKNOWN = "a result this entry is not known to give"
    OPEN_FAILED = "open failed"
    TOO_LONG = "too long"
    RELEASE_REFUSED = "release refused"
    NOT_OPEN = "not open"
    EMPTY_REQUEST = "empty request"
    NO_PORT = "no port"
    OUTSTANDING = "outstanding"
    DRIVER_REFUSED = "driver refused"
    RESEND_REFUSED = "resend refused"
    REFETCH_FAILED = "refetch failed"
    NO_ANSWER = "no answer"
    DOES_NOT_FIT = "does not fit"
    PORT_BUSY = "port busy"
    BAD_PORT = "bad port"
    DRIVER_RESULT = "the driver's own result of the resend"


_SENDERS = ("UNITO", "UNITO_TIMEOUT", "UNITOL")
_RECEIVERS = ("UNITI", "UNITI_2", "UNITI_TIMEOUT")

# Where one code means two things, the entry tells them apart.
_ROWS: Tuple[Tuple[Tuple[str, ...], int, Failure, str], ...] = (
    (("SetPLCTool",), -1, Failure.OPEN_FAILED,
     "the driver refused to open, or the network tool text lacks a complete address"),
    (("Open_Unite",), -1, Failure.OPEN_FAILED, "the driver refused to open"),
    (("UNITO", "UNITO_TIMEOUT"), 1, Failure.TOO_LONG, "the request is longer than 128 bytes"),
    (("UNITOL",), 1, Failure.TOO_LONG, "the request is longer than 1024 bytes"),
    (("Free_Port",), 1, Failure.RELEASE_REFUSED, "the driver refused to release the port"),
    (("Get_Port", "Free_Port"), 2, Failure.NOT_OPEN, "the link is not open"),
    (("UNITO",), 2, Failure.EMPTY_REQUEST, "the request is empty"),
    (("Get_Port",), 3, Failure.NO_PORT, "the driver gave no port"),
    (_SENDERS + ("UNITObis",), 3, Failure.OUTSTANDING, "the port still has an outstanding request"),
    (_SENDERS, 6, Failure.DRIVER_REFUSED, "the driver refused the request"),
    (("UNITI", "UNITI_TIMEOUT"), 6, Failure.DRIVER_REFUSED,
     "the driver refused the fetch of the answer (or reported more than 128 bytes)"),
    (("UNITI_2",), 6, Failure.DRIVER_REFUSED,
     "the driver refused the fetch of the answer, or the second fetch (or reported more than 128 bytes)"),
    (("UNITObis",), 6, Failure.DRIVER_REFUSED, "the driver refused the resend"),
    (_RECEIVERS, 101, Failure.RESEND_REFUSED, "the HSL resend after a failed wait was refused"),
    (_RECEIVERS, 102, Failure.REFETCH_FAILED,
     "the answer did not fit the record and the wait or fetch for another one failed"),
    (_RECEIVERS, 103, Failure.NO_ANSWER, "no answer within the wait"),
    (_RECEIVERS, 104, Failure.DOES_NOT_FIT, "the answer does not fit the host's record"),
    (("UNITO", "UNITOL", "UNITObis"), 105, Failure.PORT_BUSY,
     "the driver reports that the port cannot take a new request"),
    (_SENDERS + _RECEIVERS + ("UNITObis",), 107, Failure.BAD_PORT, "the port number is outside 1 to 16"),
    (_RECEIVERS, 146, Failure.UNKNOWN, "the answer begins with the byte 0xFF"),
)


def _row(entry: str, code: int) -> Optional[Tuple[Failure, str]]:
    for entries, row_code, failure, text in _ROWS:
        if row_code == code and entry in entries:
            return failure, text
    return None


def meaning(entry: str, code: int) -> str:
    """What a result code of an entry means, told apart per entry."""
    row = _row(entry, code)
    if row is not None:
        return row[1]
    if entry == "UNITObis":
        return "the driver's own result of the resend"
    return "a result this entry is not known to give"


def failure_of(entry: str, code: int) -> Failure:
    """The name of what a failed entry reports (UNKNOWN for 0, 146 and codes
    the entry does not give)."""
    row = _row(entry, code)
    if row is not None:
        return row[0]
    return Failure.DRIVER_RESULT if entry == "UNITObis" and code != 0 else Failure.UNKNOWN
