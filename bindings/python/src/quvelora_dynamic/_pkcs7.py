"""PKCS#7 decryption with every padding byte checked, as `cryptography`
and .NET check it.

The library's PKCS#7 functions check only the count byte (callers of the C
functions may rely on that) and write nothing behind the plaintext, so the
binding decrypts the last block itself with the unpadded function, checks
all of its padding, and only then decrypts the rest into the output.
"""

from __future__ import annotations

import ctypes
from typing import Optional, Tuple

from ._buffers import wipe
from ._native import BLOCK, Functions, Pointer, function_name
from ._status import ERR_BAD_PADDING, QuveloraError



def last_block(
    functions: Functions,
    mode: str,
    key_bits: int,
    blob: Pointer,
    src: int,
    n: int,
    iv: Optional[Pointer],
) -> Tuple[ctypes.Array[ctypes.c_ubyte], int]:
    """last_block decrypts the last block of the `n` bytes at address `src`
    (`n` a non-zero multiple of 16) and returns it with its padding length
    p. Raises QuveloraError with ERR_BAD_PADDING, naming the PKCS#7 export,
    unless the block ends in p bytes of value p for some p in 1..16; the
    block is wiped then. `iv` is the stream's IV for CBC, None for ECB."""
    block = (ctypes.c_ubyte * BLOCK)()
    chain = None if mode == "ecb" else (iv if n == BLOCK else src + n - 2 * BLOCK)
    try:
        functions.call(
            function_name(mode, False, False),
            src + n - BLOCK,
            BLOCK,
            block,
            BLOCK,
            key_bits,
            blob,
            chain,
        )
        p = block[BLOCK - 1]
        # Every byte is looked at whatever p is, so that the time taken says
        # less about where the padding first differs.
        bad = int(p == 0 or p > BLOCK)
        for i in range(BLOCK):
            bad |= (block[i] ^ p) * int(i >= BLOCK - p)
    except BaseException:
        wipe(ctypes.addressof(block), BLOCK)
        raise
    if bad:
        wipe(ctypes.addressof(block), BLOCK)
        raise QuveloraError(ERR_BAD_PADDING, function_name(mode, False, True))
    return block, p


def finish(
    functions: Functions,
    mode: str,
    key_bits: int,
    blob: Pointer,
    src: int,
    n: int,
    dst: int,
    iv: Optional[Pointer],
    block: ctypes.Array[ctypes.c_ubyte],
    p: int,
) -> int:
    """finish decrypts all but the last block of the `n` bytes at `src` into
    `dst`, which may equal `src`, appends the plaintext of `block` (from
    last_block) behind it, wipes `block` and returns the n - p bytes
    written."""
    try:
        if n > BLOCK:
            functions.call(
                function_name(mode, False, False), src, n - BLOCK, dst, n - BLOCK, key_bits, blob, iv
            )
        ctypes.memmove(dst + n - BLOCK, block, BLOCK - p)
    finally:
        wipe(ctypes.addressof(block), BLOCK)
    return n - p
