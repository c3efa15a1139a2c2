"""The choices every call shares: mode, padding, IV and the key blob."""

from __future__ import annotations

import operator
from typing import TYPE_CHECKING, Dict, Optional, Tuple

from ._buffers import Owner, byte_view, readable
from ._native import BLOCK

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

MODES: Tuple[str, ...] = ("cbc", "ecb")
PADDINGS: Tuple[str, ...] = ("pkcs7", "zero")
DIRECTIONS: Tuple[str, ...] = ("encrypt", "decrypt")

# A key blob is three mask bytes and one unused byte, then Nr + 1 round keys
# of one block each, so its length tells the key size.
_ROUNDS = {128: 10, 192: 12, 256: 14}
BLOB_KEY_BITS: Dict[int, int] = {
    4 + BLOCK * (rounds + 1): bits for bits, rounds in _ROUNDS.items()
}


def key_bits_for_blob(blob: ReadableBuffer) -> int:
    """key_bits_for_blob returns 128, 192 or 256 from the length of `blob`.
    Raises TypeError when `blob` is not bytes-like and ValueError for any
    other length."""
    n = len(blob) if type(blob) is bytes else byte_view(blob, "blob").nbytes
    try:
        return BLOB_KEY_BITS[n]
    except KeyError:
        sizes = ", ".join("%d (AES-%d)" % item for item in sorted(BLOB_KEY_BITS.items()))
        raise ValueError("a key blob is %s bytes long, not %d" % (sizes, n)) from None


def check_padding(padding: str) -> None:
    """check_padding raises ValueError unless `padding` is in PADDINGS."""
    if padding not in PADDINGS:
        raise ValueError("padding must be one of %s, not %r" % (", ".join(PADDINGS), padding))


def encrypted_length(n: int, padding: str = "pkcs7") -> int:
    """encrypted_length returns the ciphertext length for `n` plain bytes
    with `padding` "pkcs7" (always one more block than whole blocks) or
    "zero" (rounded up to whole blocks). Raises TypeError when `n` is not an
    integer and ValueError when it is negative or `padding` is unknown."""
    n = operator.index(n)
    if n < 0:
        raise ValueError("n must not be negative, not %d" % n)
    check_padding(padding)
    if padding == "pkcs7":
        return (n // BLOCK + 1) * BLOCK
    return -(-n // BLOCK) * BLOCK


def check_choices(mode: str, iv: Optional[ReadableBuffer], padding: str) -> Optional[Owner]:
    """check_choices validates `mode` and `padding` and returns the IV's
    owner for CBC, or None for ECB, which takes none."""
    if mode not in MODES:
        raise ValueError("mode must be one of %s, not %r" % (", ".join(MODES), mode))
    check_padding(padding)
    if mode == "ecb":
        if iv is not None:
            raise ValueError("ECB takes no iv")
        return None
    if iv is None:
        raise ValueError("CBC needs a %d-byte iv" % BLOCK)
    arg, n = readable(iv, "iv")
    if n != BLOCK:
        raise ValueError("the iv is %d bytes long, not %d" % (n, BLOCK))
    return arg
