"""AES from the `cryptography` package, the reference the binding must match.

It has no zero fill, so that is done here: the plaintext is extended with
zero bytes to whole blocks and encrypted without padding.
"""

from cryptography.hazmat.primitives import padding as pad
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

BLOCK = 16


def _cipher(key, mode, iv):
    return Cipher(algorithms.AES(key), modes.CBC(iv) if mode == "cbc" else modes.ECB())


def padded(data, padding):
    """padded returns `data` as the library pads it before encrypting."""
    if padding == "pkcs7":
        padder = pad.PKCS7(BLOCK * 8).padder()
        return padder.update(data) + padder.finalize()
    return data + bytes(-len(data) % BLOCK)


def encrypt(key, data, mode, iv, padding):
    ctx = _cipher(key, mode, iv).encryptor()
    return ctx.update(padded(data, padding)) + ctx.finalize()


def decrypt(key, data, mode, iv, padding):
    """decrypt returns what the library's decryption gives: the padding
    removed for PKCS#7, everything (zero fill included) otherwise."""
    ctx = _cipher(key, mode, iv).decryptor()
    plain = ctx.update(data) + ctx.finalize()
    if padding == "pkcs7":
        unpadder = pad.PKCS7(BLOCK * 8).unpadder()
        return unpadder.update(plain) + unpadder.finalize()
    return plain
