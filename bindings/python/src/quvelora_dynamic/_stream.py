"""Streaming encryption and decryption, shaped like the cipher contexts of
the `cryptography` package: update() returns what can be produced so far,
update_into() writes it into a buffer, and finalize() gives the rest.

The library keeps nothing between calls, so the stream does: the bytes that
do not yet make a whole block (at most 16, in a buffer of its own) and, in
CBC, the last ciphertext block, which is the next call's IV. Only
finalize() pads (or, decrypting, removes the padding), which is why a
decrypting stream with PKCS#7 holds back its last whole block until then.
"""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Optional, Type, TypeVar

from . import _pkcs7
from ._buffers import Owner, address, byte_view, new_output, readable, wipe, writable
from ._native import BLOCK, Functions, function_name
from ._options import check_choices, key_bits_for_blob
from ._status import AlreadyFinalized

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

_S = TypeVar("_S", bound="_Stream")

# The most bytes handed to one library call; a multiple of the block size
# that keeps every call far inside the 32-bit length limit.
CHUNK_BYTES = 1 << 20


class _Stream:
    _ENCRYPTING: bool
    def __init__(self) -> None:
        """Not called directly: Library.encryptor() and Library.decryptor()
        make streams."""
        raise TypeError("%s is made by Library.%s()" % (type(self).__name__,
                                                          type(self).__name__.lower()))

    @classmethod
    def _make(
        cls: Type[_S],
        functions: Functions,
        blob: ReadableBuffer,
        mode: str,
        iv: Optional[ReadableBuffer],
        padding: str,
    ) -> _S:
        stream = cls.__new__(cls)
        stream._setup(functions, blob, mode, iv, padding, cls._ENCRYPTING)
        return stream

    def _setup(
        self,
        functions: Functions,
        blob: ReadableBuffer,
        mode: str,
        iv: Optional[ReadableBuffer],
        padding: str,
        encrypting: bool,
    ) -> None:
        iv_arg = check_choices(mode, iv, padding)
        self._key_bits = key_bits_for_blob(blob)
        readable(blob, "blob")  # refused now rather than at the first call
        self._functions = functions
        self._blob = blob
        self._mode = mode
        self._iv: Optional[ctypes.Array[ctypes.c_ubyte]] = None
        if iv_arg is not None:
            self._iv = (ctypes.c_ubyte * BLOCK).from_buffer_copy(iv_arg)
        self._pkcs7 = padding == "pkcs7"
        self._encrypting = encrypting
        # Never resized, so that no export of it can get in the way.
        self._held = bytearray(BLOCK)
        self._count = 0
        self._finalized = False

    def _ready(self, total: int) -> int:
        """_ready returns how many of `total` bytes (held and new) can be
        processed now: whole blocks, less the one PKCS#7 decryption keeps."""
        if self._pkcs7 and not self._encrypting:
            return max(total - 1, 0) // BLOCK * BLOCK
        return total // BLOCK * BLOCK

    def _blocks(self, src: Owner, n: int, dst: int) -> None:
        """_blocks runs the `n` bytes (whole blocks) of `src` through the
        unpadded function into address `dst` and moves the CBC chain on."""
        name = function_name(self._mode, self._encrypting, False)
        blob, _ = readable(self._blob, "blob")
        if self._iv is None:
            self._functions.call(name, src, n, dst, n, self._key_bits, blob)
            return
        if self._encrypting:
            self._functions.call(name, src, n, dst, n, self._key_bits, blob, self._iv)
            ctypes.memmove(self._iv, dst + n - BLOCK, BLOCK)
        else:
            # Read before the call: the last ciphertext block chains on.
            following = ctypes.string_at(address(src) + n - BLOCK, BLOCK)
            self._functions.call(name, src, n, dst, n, self._key_bits, blob, self._iv)
            ctypes.memmove(self._iv, following, BLOCK)

    def _accept(self, data: ReadableBuffer) -> memoryview:
        if self._finalized:
            raise AlreadyFinalized("the stream is already finalized")
        return byte_view(data, "data")

    def _process(self, view: memoryview, dst: int) -> int:
        """_process takes the held bytes and `view`, writes every block that
        is ready to address `dst`, keeps the rest and returns the count."""
        count = self._ready(self._count + view.nbytes)
        done = used = 0
        if count and self._count:
            used = BLOCK - self._count if self._count < BLOCK else 0
            self._held[self._count :] = view[:used]
            held = (ctypes.c_ubyte * BLOCK).from_buffer(self._held)
            self._blocks(held, BLOCK, dst)
            done, self._count = BLOCK, 0
        for start in range(done, count, CHUNK_BYTES):
            end = min(count, start + CHUNK_BYTES)
            src, n = readable(view[used + start - done : used + end - done], "data")
            self._blocks(src, n, dst + start)
        used += count - done
        rest = view.nbytes - used
        self._held[self._count : self._count + rest] = view[used:]
        self._count += rest
        return count

    def update(self, data: ReadableBuffer) -> bytes:
        """update takes the next piece `data` of the stream, any bytes-like
        object (numpy arrays included), and returns the output it completes
        as bytes. Raises AlreadyFinalized after finalize()."""
        view = self._accept(data)
        count = self._ready(self._count + view.nbytes)
        if count == 0:
            self._process(view, 0)
            return b""
        out, filled_in_place = new_output(count)
        self._process(view, address(out))
        return out if isinstance(out, bytes) and filled_in_place else bytes(out)

    def update_into(self, data: ReadableBuffer, buf: ReadableBuffer) -> int:
        """update_into is update() writing into the writable buffer `buf`,
        which must hold at least len(data) + 15 bytes (as in `cryptography`),
        and returns the number of bytes written. A smaller `buf`, or one
        that shares memory with `data`, raises ValueError before anything
        is taken."""
        view = self._accept(data)
        dst, capacity = writable(buf, "buf")
        needed = view.nbytes + BLOCK - 1
        if capacity < needed:
            raise ValueError(
                "buf must be at least %d bytes for %d bytes of data, not %d"
                % (needed, view.nbytes, capacity)
            )
        if not view.readonly and view.nbytes:
            at = ctypes.addressof((ctypes.c_ubyte * view.nbytes).from_buffer(view))
            if at < address(dst) + capacity and address(dst) < at + view.nbytes:
                raise ValueError("data and buf must not share memory")
        return self._process(view, address(dst))

    def _finish(self) -> int:
        if self._finalized:
            raise AlreadyFinalized("the stream is already finalized")
        self._finalized = True
        return self._count

    def _wipe(self) -> None:
        self._held[:] = bytes(BLOCK)
        self._count = 0
        if self._iv is not None:
            wipe(ctypes.addressof(self._iv), BLOCK)


class Encryptor(_Stream):
    """Encryptor encrypts a stream: update(piece) returns the ciphertext of
    the whole blocks so far, finalize() the padded (or zero-filled) last
    block. Made by Library.encryptor()."""

    _ENCRYPTING = True

    def finalize(self) -> bytes:
        """finalize returns the last block: the held bytes padded with
        PKCS#7 (always one block) or zero-filled (none when nothing is
        held). Any later call raises AlreadyFinalized."""
        count = self._finish()
        try:
            if not self._pkcs7 and not count:
                return b""
            held = (ctypes.c_ubyte * BLOCK).from_buffer(self._held)
            out = (ctypes.c_ubyte * BLOCK)()
            name = function_name(self._mode, True, self._pkcs7)
            blob, _ = readable(self._blob, "blob")
            self._functions.call(name, held, count, out, BLOCK, self._key_bits, blob, self._iv)
            return bytes(out)
        finally:
            self._wipe()


class Decryptor(_Stream):
    """Decryptor decrypts a stream: update(piece) returns the plaintext of
    the whole blocks so far (with PKCS#7, all but the last one, which may
    hold padding), finalize() the rest. A stream that does not end on a
    block boundary, or whose padding is bad, raises QuveloraError there.
    Made by Library.decryptor()."""

    _ENCRYPTING = False

    def finalize(self) -> bytes:
        """finalize returns the plaintext of the held last block without its
        padding, which must be PKCS#7 with every byte checked, or nothing
        for zero fill. Raises QuveloraError for a stream that does not end
        on a block boundary (ERR_LENGTH_NOT_MULTIPLE) or, with PKCS#7, is
        empty or badly padded (ERR_BAD_PADDING); any later call raises
        AlreadyFinalized."""
        count = self._finish()
        held = (ctypes.c_ubyte * BLOCK).from_buffer(self._held)
        try:
            blob, _ = readable(self._blob, "blob")
            if not (self._pkcs7 and count == BLOCK):
                if not self._pkcs7 and not count:
                    return b""
                # Nothing or a partial block: the library's to report.
                name = function_name(self._mode, False, self._pkcs7)
                out = (ctypes.c_ubyte * BLOCK)()
                self._functions.call(name, held, count, out, BLOCK, self._key_bits, blob, self._iv)
                raise AssertionError("the library accepted a partial last block")
            return _pkcs7.decrypt_small(
                self._functions, self._mode, self._key_bits, blob, held, BLOCK, self._iv
            )
        finally:
            self._wipe()
