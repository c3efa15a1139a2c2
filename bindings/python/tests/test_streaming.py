"""Encryptor and Decryptor: pieces of any size give the one-shot result."""

import random
import secrets

import pytest
import quvelora_dynamic
import reference
from conftest import KEY_BITS
from quvelora_dynamic import _stream

MODES = ("ecb", "cbc")
PADDINGS = ("pkcs7", "zero")
LENGTHS = (0, 1, 16, 17, 32, 100, 1000, 5000)


def _pieces(data, rng):
    """_pieces splits `data` at random points, empty pieces included."""
    cuts = sorted(rng.randrange(len(data) + 1) for _ in range(rng.randrange(8)))
    bounds = [0] + cuts + [len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


def _run(stream, pieces):
    return b"".join(stream.update(p) for p in pieces) + stream.finalize()


def _iv(mode):
    return secrets.token_bytes(16) if mode == "cbc" else None


@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("bits", KEY_BITS)
@pytest.mark.parametrize("padding", PADDINGS)
@pytest.mark.parametrize("mode", MODES)
def test_random_pieces_equal_one_shot(lib, keys, mode, padding, bits, length):
    rng = random.Random(secrets.randbits(64))
    key = keys[bits]
    iv = _iv(mode)
    data = secrets.token_bytes(length)
    options = dict(mode=mode, iv=iv, padding=padding)
    one_shot = lib.encrypt(data, key.encrypt_blob, **options)
    assert one_shot == reference.encrypt(key.key, data, mode, iv, padding)

    for _ in range(3):
        assert _run(lib.encryptor(key.encrypt_blob, **options), _pieces(data, rng)) == one_shot
        assert _run(lib.decryptor(key.decrypt_blob, **options), _pieces(one_shot, rng)) == (
            lib.decrypt(one_shot, key.decrypt_blob, **options)
        )


@pytest.mark.parametrize("padding", PADDINGS)
def test_pieces_larger_than_one_call_are_chained(lib, keys, monkeypatch, padding):
    # Large updates are cut into several library calls; with the chunk made
    # two blocks long, every update of 100 bytes needs several, each taking
    # the previous call's last ciphertext block as its IV.
    monkeypatch.setattr(_stream, "CHUNK_BYTES", 32)
    key = keys[192]
    iv = secrets.token_bytes(16)
    data = secrets.token_bytes(1000)
    options = dict(mode="cbc", iv=iv, padding=padding)
    pieces = [data[i : i + 100] for i in range(0, len(data), 100)]
    expected = reference.encrypt(key.key, data, "cbc", iv, padding)
    assert _run(lib.encryptor(key.encrypt_blob, **options), pieces) == expected
    cipher_pieces = [expected[i : i + 100] for i in range(0, len(expected), 100)]
    assert _run(lib.decryptor(key.decrypt_blob, **options), cipher_pieces) == (
        reference.decrypt(key.key, expected, "cbc", iv, padding)
    )


@pytest.mark.parametrize(
    "padding, fed, returned",
    [
        # PKCS#7: the last whole block may be padding, so it waits.
        ("pkcs7", 16, 0),
        ("pkcs7", 32, 16),
        ("pkcs7", 40, 32),
        # Zero fill removes nothing, so every whole block comes out at once.
        ("zero", 16, 16),
        ("zero", 32, 32),
        ("zero", 40, 32),
    ],
)
def test_decryptor_holds_back_only_what_padding_needs(lib, keys, padding, fed, returned):
    key = keys[128]
    iv = secrets.token_bytes(16)
    data = secrets.token_bytes(48)
    ciphertext = lib.encrypt(data, key.encrypt_blob, iv=iv, padding=padding)
    stream = lib.decryptor(key.decrypt_blob, iv=iv, padding=padding)
    out = stream.update(ciphertext[:fed])
    assert out == data[:returned]
    assert out + stream.update(ciphertext[fed:]) + stream.finalize() == (
        lib.decrypt(ciphertext, key.decrypt_blob, iv=iv, padding=padding)
    )


def test_encryptor_pads_only_in_finalize(lib, keys):
    key = keys[256]
    iv = secrets.token_bytes(16)
    stream = lib.encryptor(key.encrypt_blob, iv=iv)
    assert stream.update(bytes(32)) == reference.encrypt(key.key, bytes(32), "cbc", iv, "zero")
    assert stream.update(b"") == b""
    assert len(stream.finalize()) == 16


def _with_extra_bytes(lib, key, iv, padding):
    return lib.encrypt(bytes(32), key.encrypt_blob, iv=iv, padding=padding) + bytes(5)


def _bad_count_byte(lib, key, iv, padding):
    # A block encrypted without padding whose last byte, 0x20, is no count.
    return lib.encrypt(bytes(15) + b"\x20", key.encrypt_blob, iv=iv, padding="zero")


def _empty(lib, key, iv, padding):
    return b""


@pytest.mark.parametrize(
    "padding, make, status",
    [
        ("pkcs7", _with_extra_bytes, quvelora_dynamic.ERR_LENGTH_NOT_MULTIPLE),
        ("zero", _with_extra_bytes, quvelora_dynamic.ERR_LENGTH_NOT_MULTIPLE),
        ("pkcs7", _bad_count_byte, quvelora_dynamic.ERR_BAD_PADDING),
        ("pkcs7", _empty, quvelora_dynamic.ERR_BAD_PADDING),
    ],
)
def test_decryptor_reports_a_bad_end_in_finalize(lib, keys, padding, make, status):
    key = keys[128]
    iv = secrets.token_bytes(16)
    ciphertext = make(lib, key, iv, padding)
    stream = lib.decryptor(key.decrypt_blob, iv=iv, padding=padding)
    stream.update(ciphertext)
    with pytest.raises(quvelora_dynamic.QuveloraError) as raised:
        stream.finalize()
    assert raised.value.status == status
    # The one-shot call fails the same way.
    with pytest.raises(quvelora_dynamic.QuveloraError) as one_shot:
        lib.decrypt(ciphertext, key.decrypt_blob, iv=iv, padding=padding)
    assert one_shot.value.status == status


@pytest.mark.parametrize("make", ["encryptor", "decryptor"])
def test_a_finalized_stream_refuses_more(lib, keys, make):
    key = keys[128]
    blob = key.encrypt_blob if make == "encryptor" else key.decrypt_blob
    stream = getattr(lib, make)(blob, mode="ecb", padding="zero")
    stream.finalize()
    with pytest.raises(ValueError):
        stream.update(bytes(16))
    with pytest.raises(ValueError):
        stream.finalize()
