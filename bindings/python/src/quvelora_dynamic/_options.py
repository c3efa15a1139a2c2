"""The choices every call shares: mode, padding, IV and the key blob."""

from ._buffers import readable
from ._native import BLOCK

MODES = ("cbc", "ecb")
PADDINGS = ("pkcs7", "zero")

# A key blob is three mask bytes and one unused byte, then Nr + 1 round keys
# of one block each, so its length tells the key size.
_ROUNDS = {128: 10, 192: 12, 256: 14}
BLOB_KEY_BITS = {4 + BLOCK * (rounds + 1): bits for bits, rounds in _ROUNDS.items()}


def key_bits_for_blob(blob):
    """key_bits_for_blob returns 128, 192 or 256 from the length of `blob`,
    and raises ValueError for any other length."""
    n = memoryview(blob).nbytes
    try:
        return BLOB_KEY_BITS[n]
    except KeyError:
        sizes = ", ".join("%d (AES-%d)" % item for item in sorted(BLOB_KEY_BITS.items()))
        raise ValueError("a key blob is %s bytes long, not %d" % (sizes, n)) from None


def encrypted_length(n, padding):
    """encrypted_length returns the ciphertext length for `n` plain bytes."""
    if padding == "pkcs7":
        return (n // BLOCK + 1) * BLOCK
    return -(-n // BLOCK) * BLOCK


def check_choices(mode, iv, padding):
    """check_choices validates `mode` and `padding` and returns the IV as
    (argument, length) for CBC, or None for ECB, which takes none."""
    if mode not in MODES:
        raise ValueError("mode must be one of %s, not %r" % (", ".join(MODES), mode))
    if padding not in PADDINGS:
        raise ValueError("padding must be one of %s, not %r" % (", ".join(PADDINGS), padding))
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
