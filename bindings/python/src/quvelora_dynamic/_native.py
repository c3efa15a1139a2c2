"""The eight exported functions with their exact C signatures.

Every length is an int32_t in C. ctypes converts a Python int to c_int32 by
dropping the high bits without complaint, so callers of `call` must have
range-checked every length first (see _buffers.check_length).
"""

from __future__ import annotations

import ctypes
from typing import Any, Callable, Dict, Optional, Tuple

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


# Every export by (mode, encrypting, PKCS#7), looked up rather than
# formatted: a name is needed on every call.
_NAMES: Dict[Tuple[str, bool, bool], str] = {
    (mode, encrypting, pkcs7): "quvelora_dynamic_%s_%s%s"
    % (mode, "encrypt" if encrypting else "decrypt", "_pkcs7" if pkcs7 else "")
    for mode in ("ecb", "cbc")
    for encrypting in (True, False)
    for pkcs7 in (False, True)
}

EXPORTS: Tuple[str, ...] = tuple(_NAMES.values())


def function_name(mode: str, encrypting: bool, pkcs7: bool) -> str:
    """function_name returns the exported name for `mode` ("ecb" or "cbc"),
    the direction and the padding (PKCS#7 or zero fill)."""
    return _NAMES[mode, encrypting, pkcs7]

# A pointer argument: an address, bytes (its storage) or a ctypes array.
Pointer = Any


class Functions:
    """Functions binds the exports of a loaded library by name."""

    def __init__(self, dll: ctypes.CDLL) -> None:
        self._functions: Dict[str, Callable[..., int]] = {}
        for name in EXPORTS:
            fn = getattr(dll, name)
            fn.argtypes = _CBC_ARGS if name.startswith("quvelora_dynamic_cbc_") else _ECB_ARGS
            fn.restype = ctypes.c_int32
            self._functions[name] = fn

    def call(
        self,
        name: str,
        src: Pointer,
        in_len: int,
        dst: Pointer,
        out_capacity: int,
        key_bits: int,
        blob: Pointer,
        iv: Optional[Pointer] = None,
    ) -> int:
        """call runs export `name` and returns the number of bytes it wrote.

        `in_len` and `out_capacity` must already lie in 0..INT32_MAX, and
        `iv` is given exactly for the CBC exports. Raises QuveloraError for
        any status other than STATUS_OK."""
        out_len = ctypes.c_int32(out_capacity)
        fn = self._functions[name]
        if iv is None:
            status = fn(src, in_len, dst, ctypes.byref(out_len), key_bits, blob)
        else:
            status = fn(src, in_len, dst, ctypes.byref(out_len), key_bits, blob, iv)
        if status != STATUS_OK:
            raise QuveloraError(status, name)
        return out_len.value
