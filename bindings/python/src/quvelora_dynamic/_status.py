"""Status codes of the library and the exception that carries them.

The values and names are those of `enum quvelora_dynamic_status` in
quvelora_dynamic.h; the binding's tests parse the header and compare, so a
change there fails them instead of drifting silently.
"""

STATUS_OK = 0
ERR_NULL_POINTER = 0x10001000
ERR_KEY_BITS = 0x10001001
ERR_OUTPUT_TOO_SMALL = 0x10001002
ERR_LENGTH_NOT_MULTIPLE = 0x10001003
ERR_INVALID_LENGTH = 0x10001004
ERR_BAD_PADDING = 0x10001005

STATUS_NAMES = {
    STATUS_OK: "STATUS_OK",
    ERR_NULL_POINTER: "ERR_NULL_POINTER",
    ERR_KEY_BITS: "ERR_KEY_BITS",
    ERR_OUTPUT_TOO_SMALL: "ERR_OUTPUT_TOO_SMALL",
    ERR_LENGTH_NOT_MULTIPLE: "ERR_LENGTH_NOT_MULTIPLE",
    ERR_INVALID_LENGTH: "ERR_INVALID_LENGTH",
    ERR_BAD_PADDING: "ERR_BAD_PADDING",
}


def status_name(status):
    """status_name returns the header's name for `status`, or a hex label."""
    return STATUS_NAMES.get(status, "unknown status 0x%08x" % (status & 0xFFFFFFFF))


class QuveloraError(Exception):
    """A library call returned a status other than STATUS_OK.

    `status` is the integer status and `name` its name in the header;
    `function` is the exported function that returned it.
    """

    def __init__(self, status, function):
        self.status = status
        self.name = status_name(status)
        self.function = function
        super().__init__("%s failed: %s (0x%08x)" % (function, self.name, status & 0xFFFFFFFF))
