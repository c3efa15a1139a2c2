"""Every mode, padding and key size against the `cryptography` package."""

import secrets

import pytest
import reference
from conftest import KEY_BITS

# Around every block boundary that matters, plus a few larger inputs.
LENGTHS = (0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 100, 255, 256, 1000, 4096 + 5)
MODES = ("ecb", "cbc")
PADDINGS = ("pkcs7", "zero")


def _iv(mode):
    return secrets.token_bytes(16) if mode == "cbc" else None


@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("bits", KEY_BITS)
@pytest.mark.parametrize("padding", PADDINGS)
@pytest.mark.parametrize("mode", MODES)
def test_matches_cryptography(lib, keys, mode, padding, bits, length):
    key = keys[bits]
    iv = _iv(mode)
    data = secrets.token_bytes(length)
    expected = reference.encrypt(key.key, data, mode, iv, padding)

    ciphertext = lib.encrypt(data, key.encrypt_blob, mode=mode, iv=iv, padding=padding)
    assert type(ciphertext) is bytes
    assert ciphertext == expected

    plain = lib.decrypt(expected, key.decrypt_blob, mode=mode, iv=iv, padding=padding)
    assert type(plain) is bytes
    assert plain == reference.decrypt(key.key, expected, mode, iv, padding)
    assert plain == (data if padding == "pkcs7" else reference.padded(data, "zero"))


@pytest.mark.parametrize("bits", KEY_BITS)
def test_key_size_follows_from_the_blob(lib, keys, bits):
    # Each blob selects its own key size: a 128-bit reference with a 256-bit
    # blob (or the reverse) would not match.
    key = keys[bits]
    data = secrets.token_bytes(64)
    assert lib.encrypt(data, key.encrypt_blob, mode="ecb") == reference.encrypt(
        key.key, data, "ecb", None, "pkcs7"
    )


def test_defaults_are_cbc_with_pkcs7(lib, keys):
    key = keys[128]
    iv = secrets.token_bytes(16)
    data = secrets.token_bytes(40)
    assert lib.encrypt(data, key.encrypt_blob, iv=iv) == reference.encrypt(
        key.key, data, "cbc", iv, "pkcs7"
    )
