"""Status codes of the library and the exceptions the binding raises.

The values and names are those of `enum quvelora_dynamic_status` in
quvelora_dynamic.h; the binding's tests parse the header and compare, so a
change there fails them instead of drifting silently.
"""

from __future__ import annotations

from typing import Dict, Tuple, Type

STATUS_OK = 0
ERR_NULL_POINTER = 0x10001000
ERR_KEY_BITS = 0x10001001
ERR_OUTPUT_TOO_SMALL = 0x10001002
ERR_LENGTH_NOT_MULTIPLE = 0x10001003
ERR_INVALID_LENGTH = 0x10001004
ERR_BAD_PADDING = 0x10001005

STATUS_NAMES: Dict[int, str] = {
    STATUS_OK: "STATUS_OK",
    ERR_NULL_POINTER: "ERR_NULL_POINTER",
    ERR_KEY_BITS: "ERR_KEY_BITS",
    ERR_OUTPUT_TOO_SMALL: "ERR_OUTPUT_TOO_SMALL",
    ERR_LENGTH_NOT_MULTIPLE: "ERR_LENGTH_NOT_MULTIPLE",
    ERR_INVALID_LENGTH: "ERR_INVALID_LENGTH",
    ERR_BAD_PADDING: "ERR_BAD_PADDING",
}


def status_name(status: int) -> str:
    """status_name returns the header's name for `status`, or a hex label."""
    return STATUS_NAMES.get(status, "unknown status 0x%08x" % (status & 0xFFFFFFFF))


class QuveloraError(ValueError):
    """QuveloraError: a library call returned a status other than STATUS_OK,
    or PKCS#7 padding failed the binding's own check (ERR_BAD_PADDING).

    `status` is the integer status and `name` its name in the header;
    `function` is the exported function that returned it. Every status is
    about the data or buffers passed (bad padding, a length that is not a
    multiple of 16, an output too small), so this is a ValueError, as the
    `cryptography` package raises for the same faults. It survives pickling,
    so a worker process can raise it to its parent."""

    status: int
    name: str
    function: str

    def __init__(self, status: int, function: str) -> None:
        self.status = status
        self.name = status_name(status)
        self.function = function
        super().__init__("%s failed: %s (0x%08x)" % (function, self.name, status & 0xFFFFFFFF))

    def __reduce__(self) -> Tuple[Type[QuveloraError], Tuple[int, str]]:
        # The default rebuilds from self.args, the message alone, which is
        # not what __init__ takes.
        return (type(self), (self.status, self.function))


class AlreadyFinalized(ValueError):
    """AlreadyFinalized: update(), update_into() or finalize() on a stream
    after its finalize(). A ValueError, as the binding raised before it had
    this class."""
