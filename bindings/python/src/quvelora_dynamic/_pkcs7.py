"""PKCS#7 decryption with every padding byte checked, as `cryptography`
and .NET check it.

The library's PKCS#7 functions check only the count byte (callers of the C
functions may rely on that) and write nothing behind the plaintext, so the
binding decrypts with the unpadded function into memory of its own, checks
all of the padding there, and only then hands out the plaintext.
"""

from __future__ import annotations

import ctypes
import hmac
from typing import Optional, Tuple

from ._native import BLOCK, Functions, Pointer, function_name
from ._status import ERR_BAD_PADDING, QuveloraError

# Inputs up to this size are decrypted whole into a scratch buffer and the
# plaintext copied out: one library call, which is what a small call costs.
# Larger ones decrypt their last block first and the rest straight into the
# output, so that nothing but the output is allocated.
SCRATCH_BYTES = 4096

_PADS = [bytes([p]) * p for p in range(BLOCK + 1)]


def padding_length(plain: bytearray) -> int:
    """padding_length returns p when `plain` ends in p bytes of value p,
    1 <= p <= 16, else 0. All sixteen candidate bytes are compared in
    constant time whatever the count byte says, so that the time taken
    tells little about where the padding first differs."""
    p = plain[-1]
    q = p if 1 <= p <= BLOCK else BLOCK
    same = hmac.compare_digest(plain[len(plain) - q :], _PADS[q])
    return p if same and q == p else 0


def bad_padding(mode: str) -> QuveloraError:
    """bad_padding returns the error the library's PKCS#7 export of `mode`
    gives for bad padding."""
    return QuveloraError(ERR_BAD_PADDING, function_name(mode, False, True))


def decrypt_small(
    functions: Functions,
    mode: str,
    key_bits: int,
    blob: Pointer,
    src: Pointer,
    n: int,
    iv: Optional[Pointer],
) -> bytes:
    """decrypt_small decrypts the `n` bytes at `src` (a non-zero multiple
    of 16, at most SCRATCH_BYTES) and returns the plaintext without its
    padding. Raises bad_padding(mode) for bad padding; the scratch buffer
    is wiped either way."""
    scratch = bytearray(n)
    dst = (ctypes.c_ubyte * n).from_buffer(scratch)
    try:
        functions.call(function_name(mode, False, False), src, n, dst, n, key_bits, blob, iv)
        p = padding_length(scratch)
        if not p:
            raise bad_padding(mode)
        return bytes(memoryview(scratch)[: n - p])
    finally:
        scratch[:] = bytes(n)


def last_block(
    functions: Functions,
    mode: str,
    key_bits: int,
    blob: Pointer,
    src: int,
    n: int,
    iv: Optional[Pointer],
) -> Tuple[bytearray, int]:
    """last_block decrypts the last block of the `n` bytes at address `src`
    (`n` a non-zero multiple of 16) and returns it with its padding length
    p. Raises bad_padding(mode) for bad padding, with the block wiped. `iv`
    is the stream's IV for CBC, None for ECB."""
    block = bytearray(BLOCK)
    dst = (ctypes.c_ubyte * BLOCK).from_buffer(block)
    chain = None if mode == "ecb" else (iv if n == BLOCK else src + n - 2 * BLOCK)
    try:
        functions.call(
            function_name(mode, False, False), src + n - BLOCK, BLOCK, dst, BLOCK, key_bits, blob,
            chain,
        )
        p = padding_length(block)
        if not p:
            raise bad_padding(mode)
    except BaseException:
        ctypes.memset(dst, 0, BLOCK)
        raise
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
    block: bytearray,
    p: int,
) -> int:
    """finish decrypts all but the last block of the `n` bytes at `src` into
    address `dst`, which may equal `src`, appends the plaintext of `block`
    (from last_block) behind it, wipes `block` and returns the n - p bytes
    written."""
    try:
        if n > BLOCK:
            functions.call(
                function_name(mode, False, False), src, n - BLOCK, dst, n - BLOCK, key_bits, blob, iv
            )
        ctypes.memmove(dst + n - BLOCK, (ctypes.c_char * BLOCK).from_buffer(block), BLOCK - p)
    finally:
        block[:] = bytes(BLOCK)
    return n - p
