"""encrypt_into and decrypt_into over the writable buffers Python offers,
in place included."""

import secrets

import numpy
import pytest
import quvelora_dynamic
import reference
from conftest import KEY_BITS

MODES = ("ecb", "cbc")
PADDINGS = ("pkcs7", "zero")


def _iv(mode):
    return secrets.token_bytes(16) if mode == "cbc" else None


@pytest.mark.parametrize("length", (0, 5, 16, 33, 64))
@pytest.mark.parametrize("bits", KEY_BITS)
@pytest.mark.parametrize("padding", PADDINGS)
@pytest.mark.parametrize("mode", MODES)
def test_in_place_in_a_bytearray(lib, keys, mode, padding, bits, length):
    key = keys[bits]
    iv = _iv(mode)
    data = secrets.token_bytes(length)
    size = quvelora_dynamic.encrypted_length(length, padding)
    buf = bytearray(size)
    buf[:length] = data
    view = memoryview(buf)

    # The plaintext starts where the ciphertext goes; padding needs room.
    options = dict(mode=mode, iv=iv, padding=padding)
    assert lib.encrypt_into(view[:length], buf, key.encrypt_blob, **options) == size
    assert bytes(buf) == reference.encrypt(key.key, data, mode, iv, padding)

    written = lib.decrypt_into(buf, buf, key.decrypt_blob, **options)
    assert bytes(buf[:written]) == (data if padding == "pkcs7" else reference.padded(data, "zero"))


@pytest.mark.parametrize("dtype", [numpy.uint8, numpy.uint32, numpy.float64])
def test_in_place_in_a_numpy_array(lib, keys, dtype):
    key = keys[256]
    iv = secrets.token_bytes(16)
    array = numpy.frombuffer(secrets.token_bytes(128), dtype=dtype).copy()
    data = array.tobytes()
    assert lib.encrypt_into(array, array, key.encrypt_blob, iv=iv, padding="zero") == 128
    assert array.tobytes() == reference.encrypt(key.key, data, "cbc", iv, "zero")
    assert lib.decrypt_into(array, array, key.decrypt_blob, iv=iv, padding="zero") == 128
    assert array.tobytes() == data


def test_numpy_arrays_as_input_and_output(lib, keys):
    key = keys[128]
    data = secrets.token_bytes(48)
    source = numpy.frombuffer(data, dtype=numpy.uint8)  # read-only
    assert not source.flags.writeable
    out = numpy.zeros(64, dtype=numpy.uint8)
    assert lib.encrypt_into(source, out, key.encrypt_blob, mode="ecb") == 64
    assert out.tobytes() == reference.encrypt(key.key, data, "ecb", None, "pkcs7")
    assert lib.decrypt(out, key.decrypt_blob, mode="ecb") == data


def test_output_goes_into_a_slice_of_a_larger_buffer(lib, keys):
    key = keys[192]
    iv = secrets.token_bytes(16)
    data = secrets.token_bytes(20)
    buf = bytearray(b"\xaa" * 64)
    written = lib.encrypt_into(data, memoryview(buf)[8:40], key.encrypt_blob, iv=iv)
    assert written == 32
    assert bytes(buf[8:40]) == reference.encrypt(key.key, data, "cbc", iv, "pkcs7")
    assert buf[:8] == b"\xaa" * 8 and buf[40:] == b"\xaa" * 24


def test_a_small_output_buffer_raises_and_stays_untouched(lib, keys):
    key = keys[128]
    out = bytearray(b"\x55" * 31)
    with pytest.raises(quvelora_dynamic.QuveloraError) as raised:
        lib.encrypt_into(bytes(17), out, key.encrypt_blob, mode="ecb")
    assert raised.value.status == quvelora_dynamic.ERR_OUTPUT_TOO_SMALL
    assert raised.value.name == "ERR_OUTPUT_TOO_SMALL"
    assert out == b"\x55" * 31


def test_a_non_contiguous_buffer_is_refused(lib, keys):
    key = keys[128]
    out = bytearray(64)
    with pytest.raises(ValueError, match="contiguous"):
        lib.encrypt_into(bytes(16), memoryview(out)[::2], key.encrypt_blob, mode="ecb")
    with pytest.raises(ValueError, match="contiguous"):
        lib.encrypt(memoryview(bytes(64))[::2], key.encrypt_blob, mode="ecb")
    assert out == bytes(64)


@pytest.mark.parametrize(
    "data_at, out_at, overlapping",
    [
        (slice(0, 32), slice(16, 64), True),  # out starts inside the data
        (slice(16, 48), slice(0, 48), True),  # the data starts inside out
        (slice(0, 16), slice(16, 64), False),  # side by side
        (slice(32, 48), slice(0, 32), False),
    ],
)
def test_overlap_other_than_in_place_is_refused(lib, keys, data_at, out_at, overlapping):
    key = keys[128]
    iv = secrets.token_bytes(16)
    buf = bytearray(secrets.token_bytes(64))
    before = bytes(buf)
    view = memoryview(buf)
    if overlapping:
        with pytest.raises(ValueError, match="overlap"):
            lib.encrypt_into(view[data_at], view[out_at], key.encrypt_blob, iv=iv)
        assert buf == before
    else:
        written = lib.encrypt_into(view[data_at], view[out_at], key.encrypt_blob, iv=iv)
        expected = reference.encrypt(key.key, before[data_at], "cbc", iv, "pkcs7")
        assert bytes(view[out_at][:written]) == expected
