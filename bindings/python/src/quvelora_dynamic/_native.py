"""The eight exported functions with their exact C signatures.

Every length is an int32_t in C. ctypes converts a Python int to c_int32 by
dropping the high bits without complaint, so callers of `call` must have
range-checked every length first (see _buffers.check_length).
"""

import ctypes

from ._status import STATUS_OK, QuveloraError

INT32_MAX = 2**31 - 1
BLOCK = 16

_ECB_ARGS = (
    ctypes.c_void_p,  # in
    ctypes.c_int32,  # in_len
    ctypes.c_void_p,  # out (always a writable buffer)
    ctypes.POINTER(ctypes.c_int32),  # out_len, in and out
    ctypes.c_int32,  # key_bits
    ctypes.c_void_p,  # key_blob
)
_CBC_ARGS = _ECB_ARGS + (ctypes.c_void_p,)  # iv


def function_name(mode, encrypting, pkcs7):
    """function_name returns the exported name for `mode` ("ecb" or "cbc"),
    the direction and the padding (PKCS#7 or zero fill)."""
    return "quvelora_dynamic_%s_%s%s" % (
        mode,
        "encrypt" if encrypting else "decrypt",
        "_pkcs7" if pkcs7 else "",
    )


EXPORTS = tuple(
    function_name(mode, encrypting, pkcs7)
    for mode in ("ecb", "cbc")
    for encrypting in (True, False)
    for pkcs7 in (False, True)
)


class Functions:
    """Functions binds the exports of a loaded library by name."""

    def __init__(self, dll):
        self._functions = {}
        for name in EXPORTS:
            fn = getattr(dll, name)
            fn.argtypes = _CBC_ARGS if name.startswith("quvelora_dynamic_cbc_") else _ECB_ARGS
            fn.restype = ctypes.c_int32
            self._functions[name] = fn

    def call(self, name, src, in_len, dst, out_capacity, key_bits, blob, iv=None):
        """call runs export `name` and returns the number of bytes it wrote.

        `in_len` and `out_capacity` must already lie in 0..INT32_MAX. Raises
        QuveloraError for any status other than STATUS_OK."""
        out_len = ctypes.c_int32(out_capacity)
        args = [src, in_len, dst, ctypes.byref(out_len), key_bits, blob]
        if iv is not None:
            args.append(iv)
        status = self._functions[name](*args)
        if status != STATUS_OK:
            raise QuveloraError(status, name)
        return out_len.value
