"""One-shot encryption and decryption through a loaded library."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Any, Optional

from . import _pkcs7
from ._buffers import (
    Owner,
    address,
    check_length,
    new_output,
    overlap_apart,
    readable,
    wipe,
    writable,
)
from ._native import BLOCK, Functions, function_name
from ._options import DIRECTIONS, check_choices, encrypted_length, key_bits_for_blob
from ._stream import Decryptor, Encryptor

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer


class Library:
    """Library is a loaded quvelora_dynamic; make one with `load()`.

    Every method takes `mode` "cbc" (the default, with a 16-byte `iv`) or
    "ecb" (no `iv`), and `padding` "pkcs7" (the default) or "zero" (a partial
    last block is filled with zero bytes, which decryption keeps). The key
    blob decides the key size and must be made for the direction used.
    PKCS#7 decryption checks every padding byte, as `cryptography` does.
    Data and buffers may be bytes, bytearray, memoryview, array, mmap or
    numpy arrays; bad data raises QuveloraError, a ValueError."""

    def __init__(self) -> None:
        """Not called directly: load() makes a Library."""
        raise TypeError("a Library is made by quvelora_dynamic.load()")

    @classmethod
    def _make(cls, dll: ctypes.CDLL, path: str, keep: Any = None) -> Library:
        # `keep` holds what must live as long as `dll` (a DLL folder added).
        lib = cls.__new__(cls)
        lib._setup(dll, path, keep)
        return lib

    def _setup(self, dll: ctypes.CDLL, path: str, keep: Any) -> None:
        self._functions = Functions(dll)
        self._keep = keep
        self.path = path  # the file loaded, as given or found

    def _into(
        self,
        encrypting: bool,
        data: ReadableBuffer,
        out: ReadableBuffer,
        blob: ReadableBuffer,
        mode: str,
        iv: Optional[ReadableBuffer],
        padding: str,
    ) -> int:
        iv_arg = check_choices(mode, iv, padding)
        key_bits = key_bits_for_blob(blob)
        blob_arg, _ = readable(blob, "blob")
        src, n = readable(data, "data")
        dst, capacity = writable(out, "out")
        if overlap_apart(src, n, dst, capacity):
            raise ValueError("data and out overlap but do not start at the same byte")
        pkcs7 = padding == "pkcs7"
        name = function_name(mode, encrypting, pkcs7)
        if encrypting or not pkcs7 or n == 0 or n % BLOCK or capacity < n:
            # Decrypting, these are the library's to report, in its order.
            return self._functions.call(name, src, n, dst, capacity, key_bits, blob_arg, iv_arg)
        at = address(src)
        block, p = _pkcs7.last_block(self._functions, mode, key_bits, blob_arg, at, n, iv_arg)
        return _pkcs7.finish(
            self._functions, mode, key_bits, blob_arg, at, n, address(dst), iv_arg, block, p
        )

    def encrypt_into(
        self,
        data: ReadableBuffer,
        out: ReadableBuffer,
        blob: ReadableBuffer,
        *,
        mode: str = "cbc",
        iv: Optional[ReadableBuffer] = None,
        padding: str = "pkcs7",
    ) -> int:
        """encrypt_into encrypts `data` into the writable buffer `out` and
        returns the number of bytes written, encrypted_length(len(data),
        padding); a smaller `out` raises QuveloraError (ERR_OUTPUT_TOO_SMALL).
        `out` may be `data` itself or start where it does (in place); any
        other overlap raises ValueError, as the library would give
        unspecified output."""
        return self._into(True, data, out, blob, mode, iv, padding)

    def decrypt_into(
        self,
        data: ReadableBuffer,
        out: ReadableBuffer,
        blob: ReadableBuffer,
        *,
        mode: str = "cbc",
        iv: Optional[ReadableBuffer] = None,
        padding: str = "pkcs7",
    ) -> int:
        """decrypt_into decrypts `data` into the writable buffer `out`, which
        needs room for all of `data` even when padding is removed, and
        returns the number of plain bytes written. In place works as for
        encrypt_into. A length that is not a multiple of 16 or, with PKCS#7,
        bad padding raises QuveloraError and leaves `out` unchanged."""
        return self._into(False, data, out, blob, mode, iv, padding)

    def encrypt(
        self,
        data: ReadableBuffer,
        blob: ReadableBuffer,
        *,
        mode: str = "cbc",
        iv: Optional[ReadableBuffer] = None,
        padding: str = "pkcs7",
    ) -> bytes:
        """encrypt returns the ciphertext of `data` as bytes, allocated once
        at its final size."""
        iv_arg = check_choices(mode, iv, padding)
        key_bits = key_bits_for_blob(blob)
        blob_arg, _ = readable(blob, "blob")
        src, n = readable(data, "data")
        size = encrypted_length(n, padding)
        check_length(size, "the ciphertext")
        if size == 0:
            return b""
        out, filled_in_place = new_output(size)
        name = function_name(mode, True, padding == "pkcs7")
        self._functions.call(name, src, n, out, size, key_bits, blob_arg, iv_arg)
        return out if isinstance(out, bytes) and filled_in_place else bytes(out)

    def decrypt(
        self,
        data: ReadableBuffer,
        blob: ReadableBuffer,
        *,
        mode: str = "cbc",
        iv: Optional[ReadableBuffer] = None,
        padding: str = "pkcs7",
    ) -> bytes:
        """decrypt returns the plaintext of `data` as bytes, allocated once
        at its final size. Raises QuveloraError for a length that is not a
        multiple of 16 and, with PKCS#7, for an empty input or bad
        padding."""
        iv_arg = check_choices(mode, iv, padding)
        key_bits = key_bits_for_blob(blob)
        blob_arg, _ = readable(blob, "blob")
        src, n = readable(data, "data")
        pkcs7 = padding == "pkcs7"
        name = function_name(mode, False, pkcs7)
        if n == 0 or n % BLOCK:
            # The library reports these (or returns nothing for an empty
            # input without padding).
            self._functions.call(name, src, n, (ctypes.c_ubyte * 1)(), n, key_bits, blob_arg, iv_arg)
            return b""
        if not pkcs7:
            out, filled_in_place = new_output(n)
            self._functions.call(name, src, n, out, n, key_bits, blob_arg, iv_arg)
            return out if isinstance(out, bytes) and filled_in_place else bytes(out)
        if n <= _pkcs7.SCRATCH_BYTES:
            return _pkcs7.decrypt_small(self._functions, mode, key_bits, blob_arg, src, n, iv_arg)
        at = address(src)
        block, p = _pkcs7.last_block(self._functions, mode, key_bits, blob_arg, at, n, iv_arg)
        result: Owner
        result, filled_in_place = new_output(n - p)
        _pkcs7.finish(
            self._functions, mode, key_bits, blob_arg, at, n, address(result), iv_arg, block, p
        )
        return result if isinstance(result, bytes) and filled_in_place else bytes(result)

    def check_value(self, blob: ReadableBuffer, direction: str) -> str:
        """check_value returns the check value of `blob` as `quvelora
        keyblob` prints it and `quvelora check` compares it: the first three
        bytes of the all-zero block run through the ECB function of
        `direction` ("encrypt" or "decrypt"), as six upper-case hex digits.
        For a decrypting blob that is D_K(0), not the E_K(0) that key
        managers call a key check value (KCV)."""
        if direction not in DIRECTIONS:
            raise ValueError(
                "direction must be one of %s, not %r" % (", ".join(DIRECTIONS), direction)
            )
        key_bits = key_bits_for_blob(blob)
        blob_arg, _ = readable(blob, "blob")
        out = (ctypes.c_ubyte * BLOCK)()
        try:
            name = function_name("ecb", direction == "encrypt", False)
            self._functions.call(name, bytes(BLOCK), BLOCK, out, BLOCK, key_bits, blob_arg)
            return "%02X%02X%02X" % (out[0], out[1], out[2])
        finally:
            wipe(ctypes.addressof(out), BLOCK)

    def encryptor(
        self,
        blob: ReadableBuffer,
        *,
        mode: str = "cbc",
        iv: Optional[ReadableBuffer] = None,
        padding: str = "pkcs7",
    ) -> Encryptor:
        """encryptor returns an Encryptor for a stream fed in pieces. The
        blob is used, not copied, until finalize()."""
        return Encryptor._make(self._functions, blob, mode, iv, padding)

    def decryptor(
        self,
        blob: ReadableBuffer,
        *,
        mode: str = "cbc",
        iv: Optional[ReadableBuffer] = None,
        padding: str = "pkcs7",
    ) -> Decryptor:
        """decryptor returns a Decryptor for a stream fed in pieces. The
        blob is used, not copied, until finalize()."""
        return Decryptor._make(self._functions, blob, mode, iv, padding)
