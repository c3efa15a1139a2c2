"""Streaming encryption and decryption, shaped like the cipher contexts of
the `cryptography` package: update() returns what can be produced so far and
finalize() the rest.

The library keeps nothing between calls, so the stream does: the bytes that
do not yet make a whole block and, in CBC, the last ciphertext block, which
is the next call's IV. Only finalize() pads (or, decrypting, removes the
padding), which is why a decrypting stream with PKCS#7 holds back its last
whole block until then.
"""

from ._buffers import readable, wipe, writable
from ._native import BLOCK, function_name
from ._options import check_choices, key_bits_for_blob

# The most bytes handed to one library call; a multiple of the block size
# that keeps every call far inside the 32-bit length limit.
CHUNK_BYTES = 1 << 20


class _Stream:
    def __init__(self, functions, blob, mode, iv, padding, encrypting):
        iv_arg = check_choices(mode, iv, padding)
        self._key_bits = key_bits_for_blob(blob)
        readable(blob, "key blob")  # refused now rather than at the first call
        self._functions = functions
        self._blob = blob
        self._mode = mode
        self._iv = bytes(iv_arg) if iv_arg is not None else None
        self._pkcs7 = padding == "pkcs7"
        self._encrypting = encrypting
        self._pending = bytearray()
        self._finalized = False

    def _call(self, pkcs7, data, capacity):
        name = function_name(self._mode, self._encrypting, pkcs7)
        out = bytearray(capacity)
        try:
            src, n = readable(data, "input")
            dst, room = writable(out, "out")
            blob, _ = readable(self._blob, "key blob")
            written = self._functions.call(name, src, n, dst, room, self._key_bits, blob, self._iv)
            return bytes(out[:written])
        finally:
            wipe(out)

    def _blocks(self, count):
        """_blocks runs the first `count` pending bytes (whole blocks) through
        the unpadded function, chunk by chunk, and drops them."""
        pieces = []
        for start in range(0, count, CHUNK_BYTES):
            data = bytes(self._pending[start : min(count, start + CHUNK_BYTES)])
            produced = self._call(False, data, len(data))
            if self._iv is not None:
                self._iv = (produced if self._encrypting else data)[-BLOCK:]
            pieces.append(produced)
        self._pending[:count] = bytes(count)
        del self._pending[:count]
        return b"".join(pieces)

    def _feed(self, data):
        if self._finalized:
            raise ValueError("the stream is already finalized")
        if isinstance(data, str):
            raise TypeError("data must be bytes-like, not str")
        self._pending += data

    def _finish(self):
        if self._finalized:
            raise ValueError("the stream is already finalized")
        self._finalized = True
        rest = bytes(self._pending)
        wipe(self._pending)
        self._pending.clear()
        return rest


class Encryptor(_Stream):
    """Encryptor encrypts a stream: update(piece) returns the ciphertext of
    the whole blocks so far, finalize() the padded (or zero-filled) last
    block."""

    def __init__(self, functions, blob, mode, iv, padding):
        super().__init__(functions, blob, mode, iv, padding, True)

    def update(self, data):
        self._feed(data)
        return self._blocks(len(self._pending) // BLOCK * BLOCK)

    def finalize(self):
        rest = self._finish()
        if not self._pkcs7 and not rest:
            return b""
        return self._call(self._pkcs7, rest, BLOCK)


class Decryptor(_Stream):
    """Decryptor decrypts a stream: update(piece) returns the plaintext of
    the whole blocks so far (with PKCS#7, all but the last one, which may
    hold padding), finalize() the rest. A stream that does not end on a
    block boundary, or whose padding is bad, raises QuveloraError there."""

    def __init__(self, functions, blob, mode, iv, padding):
        super().__init__(functions, blob, mode, iv, padding, False)

    def update(self, data):
        self._feed(data)
        n = len(self._pending)
        if self._pkcs7:
            return self._blocks(max(n - 1, 0) // BLOCK * BLOCK)
        return self._blocks(n // BLOCK * BLOCK)

    def finalize(self):
        rest = self._finish()
        if not self._pkcs7 and not rest:
            return b""
        return self._call(self._pkcs7, rest, len(rest))
