"""PKCS#7 decryption checks every padding byte, as `cryptography` does;
the library's own functions check only the last one."""

import secrets

import pytest
import quvelora_dynamic
from cryptography.hazmat.primitives import padding as pad
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TEXT = b"abcdefghijklmnop"
# Last plain blocks that cryptography's unpadder rejects.
MALFORMED = [
    TEXT[:13] + b"\x07\x09\x03",  # the example: count 3 over 07 09
    TEXT[:14] + b"\x01\x02",
    TEXT[:11] + b"\x06\x05\x05\x05\x05",  # the first padding byte off
    TEXT[:11] + b"\x05\x05\x04\x05\x05",  # a middle one off
    TEXT[:8] + bytes(7) + b"\x08",
    b"\x0f" + b"\x10" * 15,  # sixteen, the first byte off
    b"\x10" * 14 + b"\x11\x10",
    TEXT[:15] + b"\x00",  # counts the library refuses too
    TEXT[:15] + b"\x11",
    TEXT[:15] + b"\xff",
]


def _raw_encrypt(key, data, mode, iv):
    ctx = Cipher(algorithms.AES(key), modes.CBC(iv) if mode == "cbc" else modes.ECB()).encryptor()
    return ctx.update(data) + ctx.finalize()


def _cryptography_rejects(plain):
    unpadder = pad.PKCS7(128).unpadder()
    try:
        unpadder.update(plain) + unpadder.finalize()
    except ValueError:
        return True
    return False


# 300 blocks go past the one-shot scratch buffer (_pkcs7.SCRATCH_BYTES).
@pytest.mark.parametrize("blocks_before", [0, 2, 300])
@pytest.mark.parametrize("mode", ["ecb", "cbc"])
@pytest.mark.parametrize("last", MALFORMED, ids=[b.hex()[-8:] for b in MALFORMED])
def test_malformed_padding_raises_everywhere(lib, keys, last, mode, blocks_before):
    key = keys[256]
    plain = secrets.token_bytes(16 * blocks_before) + last
    assert _cryptography_rejects(plain)
    iv = secrets.token_bytes(16) if mode == "cbc" else None
    ciphertext = _raw_encrypt(key.key, plain, mode, iv or b"")
    options = dict(mode=mode, iv=iv)
    with pytest.raises(quvelora_dynamic.QuveloraError) as raised:
        lib.decrypt(ciphertext, key.decrypt_blob, **options)
    assert isinstance(raised.value, ValueError)
    assert raised.value.status == quvelora_dynamic.ERR_BAD_PADDING
    assert raised.value.function == "quvelora_dynamic_%s_decrypt_pkcs7" % mode

    out = bytearray(b"\x55" * len(ciphertext))
    with pytest.raises(quvelora_dynamic.QuveloraError):
        lib.decrypt_into(ciphertext, out, key.decrypt_blob, **options)
    assert out == b"\x55" * len(ciphertext)  # nothing written

    in_place = bytearray(ciphertext)
    with pytest.raises(quvelora_dynamic.QuveloraError):
        lib.decrypt_into(in_place, in_place, key.decrypt_blob, **options)
    assert in_place == ciphertext

    stream = lib.decryptor(key.decrypt_blob, **options)
    stream.update(ciphertext)
    with pytest.raises(quvelora_dynamic.QuveloraError):
        stream.finalize()


@pytest.mark.parametrize("p", [1, 2, 15, 16])
@pytest.mark.parametrize("mode", ["ecb", "cbc"])
def test_every_good_padding_length_is_removed(lib, keys, mode, p):
    key = keys[128]
    iv = secrets.token_bytes(16) if mode == "cbc" else None
    message = secrets.token_bytes(32 + 16 - p)
    plain = message + bytes([p]) * p
    ciphertext = _raw_encrypt(key.key, plain, mode, iv or b"")
    assert lib.decrypt(ciphertext, key.decrypt_blob, mode=mode, iv=iv) == message
    buf = bytearray(ciphertext)
    assert buf[: lib.decrypt_into(buf, buf, key.decrypt_blob, mode=mode, iv=iv)] == message


def test_a_wrong_blob_rarely_passes(lib, keys):
    # Random blocks under another key end in valid padding about once in
    # 16 when only the count byte is checked, and about once in 255 when
    # every byte is (mostly 01): 2000 tries give 125 against about 8.
    blob = keys[192].decrypt_blob
    passed = 0
    for _ in range(2000):
        try:
            lib.decrypt(secrets.token_bytes(16), blob, mode="ecb")
            passed += 1
        except quvelora_dynamic.QuveloraError:
            pass
    assert passed < 40


def test_the_one_byte_object_is_left_alone(lib, keys):
    # A plaintext of one byte must not be written into the bytes object
    # that Python shares for every b"\x00".
    key = keys[128]
    ciphertext = lib.encrypt(b"\x01", key.encrypt_blob, mode="ecb")
    assert lib.decrypt(ciphertext, key.decrypt_blob, mode="ecb") == b"\x01"
    assert bytes(1) == b"\x00" and bytes([0]) == b"\x00"


