"""plclink: exchange request and answer messages with the PLC through plclink.dll.

    import plclink

    with plclink.Link("HSL,0,254,0,0,0", default_wait=2000) as link, link.port() as port:
        answer = port.exchange(bytes([0x36, 0x06]))
        print(answer.data.hex(), answer.code)

``plclink.aio`` has the same for asyncio; ``plclink.native`` holds the 17
entries themselves.
"""
from . import native
from .arguments import Milliseconds
from .errors import (PlcLinkAlreadyOpenError, PlcLinkBusyError, PlcLinkCallError, PlcLinkClosedError, PlcLinkError,
                     PlcLinkLoadError)
from .link import Answer, Link, Port
from .native import LONG_DATA, SHORT_DATA, MessageRecord
from .results import Code, Failure, failure_of, meaning

__all__ = ["Link", "Port", "Answer", "Code", "Failure", "PlcLinkError", "PlcLinkCallError", "PlcLinkBusyError",
           "PlcLinkLoadError", "PlcLinkClosedError", "PlcLinkAlreadyOpenError", "meaning", "failure_of",
           "Milliseconds", "MessageRecord", "SHORT_DATA", "LONG_DATA", "native"]
