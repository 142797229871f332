"""The errors of the package, all under PlcLinkError (a wrong argument is
the caller's fault and stays a plain TypeError or ValueError)."""
from typing import Any, Iterable, Optional, Tuple

from .results import Failure, failure_of, meaning


class PlcLinkError(Exception):
    """The base of every error of the package: the library cannot be loaded
    (PlcLinkLoadError), an entry failed (PlcLinkCallError), a port is still in
    a call (PlcLinkBusyError), the link or port is closed or closing
    (PlcLinkClosedError), another link is open (PlcLinkAlreadyOpenError)."""


class PlcLinkLoadError(PlcLinkError, OSError):
    """plclink.dll (libplclink.so) cannot be found or loaded, or lacks an entry."""


class PlcLinkCallError(PlcLinkError):
    """A non-zero result of an entry (146 is none: see Answer). ``failure``
    names what happened for that entry; ``code`` is the number it returned."""

    entry: str
    code: int
    failure: Failure
    meaning: str

    def __init__(self, entry: str, code: int) -> None:
        self.entry = entry
        self.code = code
        self.failure = failure_of(entry, code)
        self.meaning = meaning(entry, code)
        super().__init__(entry, code)

    def __str__(self) -> str:
        return "%s: %d %s (%s)" % (self.entry, self.code, self.meaning, self.failure.name)

    def __reduce__(self) -> Tuple[type, Tuple[str, int]]:
        return (type(self), (self.entry, self.code))


class PlcLinkBusyError(PlcLinkError):
    """A call refused because a port is still in a call (another thread's,
    or a cancelled asynchronous call the library has not yet returned from),
    or a close that found calls still running when its time was up. ``ports``
    names them."""

    ports: Tuple[int, ...]

    def __init__(self, message: str, ports: Iterable[int]) -> None:
        self.ports = tuple(ports)
        super().__init__(message, self.ports)

    def __str__(self) -> str:
        return str(self.args[0])


class PlcLinkClosedError(PlcLinkError, ValueError):
    """A call on a link that is closed or closing, or on a port that is freed.
    Also a ValueError, as for a closed file."""


class PlcLinkAlreadyOpenError(PlcLinkError, RuntimeError):
    """A second link in the process. ``link`` is the one open (also one that
    closes itself when its cancelled calls end): close it, or use it."""

    link: Optional[Any]

    def __init__(self, message: str, link: Optional[Any] = None) -> None:
        self.link = link
        super().__init__(message)

    def __reduce__(self) -> Tuple[type, Tuple[str]]:
        return (type(self), (str(self.args[0]),))
