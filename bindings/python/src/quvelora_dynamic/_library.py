"""One-shot encryption and decryption through a loaded library."""


from ._buffers import check_length, checked_length, overlap_apart, readable, wipe, writable
from ._native import Functions, function_name
from ._options import check_choices, encrypted_length, key_bits_for_blob
from ._stream import Decryptor, Encryptor


class Library:
    """Library is a loaded quvelora_dynamic; make one with `load()`.

    Every method takes `mode` "cbc" (the default, with a 16-byte `iv`) or
    "ecb" (no `iv`), and `padding` "pkcs7" (the default) or "zero" (a partial
    last block is filled with zero bytes, which decryption keeps). The key
    blob decides the key size and must be made for the direction used."""

    def __init__(self, dll, path):
        self._functions = Functions(dll)
        self.path = path

    def _run(self, encrypting, data, out, blob, mode, iv, padding):
        iv_arg = check_choices(mode, iv, padding)
        key_bits = key_bits_for_blob(blob)
        blob_arg, _ = readable(blob, "key blob")
        src, n = readable(data, "input")
        dst, capacity = writable(out, "out")
        if overlap_apart(src, n, dst, capacity):
            raise ValueError("data and out overlap but do not start at the same byte")
        name = function_name(mode, encrypting, padding == "pkcs7")
        return self._functions.call(name, src, n, dst, capacity, key_bits, blob_arg, iv_arg)

    def encrypt_into(self, data, out, blob, *, mode="cbc", iv=None, padding="pkcs7"):
        """encrypt_into encrypts `data` into the writable buffer `out` and
        returns the number of bytes written. `out` may be `data` itself or
        start where it does (in place); any other overlap raises ValueError,
        as the library would give unspecified output."""
        return self._run(True, data, out, blob, mode, iv, padding)

    def decrypt_into(self, data, out, blob, *, mode="cbc", iv=None, padding="pkcs7"):
        """decrypt_into decrypts `data` into the writable buffer `out`, which
        needs room for all of `data` even when padding is removed, and
        returns the number of plain bytes written. In place works as for
        encrypt_into."""
        return self._run(False, data, out, blob, mode, iv, padding)

    def encrypt(self, data, blob, *, mode="cbc", iv=None, padding="pkcs7"):
        """encrypt returns the ciphertext of `data` as bytes."""
        size = encrypted_length(checked_length(data, "input"), padding)
        check_length(size, "output")
        out = bytearray(size)
        written = self._run(True, data, out, blob, mode, iv, padding)
        return bytes(out[:written])

    def decrypt(self, data, blob, *, mode="cbc", iv=None, padding="pkcs7"):
        """decrypt returns the plaintext of `data` as bytes."""
        out = bytearray(checked_length(data, "input"))
        try:
            written = self._run(False, data, out, blob, mode, iv, padding)
            return bytes(out[:written])
        finally:
            wipe(out)

    def encryptor(self, blob, *, mode="cbc", iv=None, padding="pkcs7"):
        """encryptor returns an Encryptor for a stream fed in pieces. The
        blob is used, not copied, until finalize()."""
        return Encryptor(self._functions, blob, mode, iv, padding)

    def decryptor(self, blob, *, mode="cbc", iv=None, padding="pkcs7"):
        """decryptor returns a Decryptor for a stream fed in pieces. The
        blob is used, not copied, until finalize()."""
        return Decryptor(self._functions, blob, mode, iv, padding)
