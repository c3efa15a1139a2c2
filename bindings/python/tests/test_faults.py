"""Faults an integrator hit: numpy pieces in a stream, errors that do not
survive pickling, and arguments that were let through or refused with a
message from the internals."""

import concurrent.futures
import pickle
import secrets

import numpy
import pytest
import quvelora_dynamic
import reference


@pytest.mark.parametrize("make", ["encryptor", "decryptor"])
@pytest.mark.parametrize("dtype, shape", [(numpy.uint8, (40,)), (numpy.uint32, (2, 5)),
                                          (numpy.float64, (5,))])
def test_numpy_pieces_stream_like_bytes(lib, keys, make, dtype, shape):
    # Each piece is 40 bytes: whole blocks and a remainder, so the stream
    # both holds bytes back and adds new ones to them.
    key = keys[128]
    iv = secrets.token_bytes(16)
    data = secrets.token_bytes(160)
    ciphertext = reference.encrypt(key.key, data, "cbc", iv, "zero")
    source = data if make == "encryptor" else ciphertext
    expected = ciphertext if make == "encryptor" else data
    blob = key.encrypt_blob if make == "encryptor" else key.decrypt_blob
    stream = getattr(lib, make)(blob, iv=iv, padding="zero")
    pieces = [numpy.frombuffer(source[i : i + 40], dtype=dtype).reshape(shape).copy()
              for i in range(0, 160, 40)]
    before = [p.copy() for p in pieces]
    out = b"".join(stream.update(p) for p in pieces) + stream.finalize()
    assert out == expected
    # The caller's arrays are untouched. Compared as bytes: random float64
    # pieces hold a NaN now and then, and NaN never equals itself.
    for piece, copy in zip(pieces, before):
        assert piece.tobytes() == copy.tobytes()


def _bad_padding_error():
    return quvelora_dynamic.QuveloraError(quvelora_dynamic.ERR_BAD_PADDING,
                                          "quvelora_dynamic_cbc_decrypt_pkcs7")


def _raise_in_worker():
    raise _bad_padding_error()


def _same_error(error):
    expected = _bad_padding_error()
    assert type(error) is quvelora_dynamic.QuveloraError
    assert (error.status, error.name, error.function, str(error)) == (
        expected.status, expected.name, expected.function, str(expected))


def test_an_error_survives_pickling():
    _same_error(pickle.loads(pickle.dumps(_bad_padding_error())))


def test_an_error_raised_in_a_worker_process_reaches_the_parent():
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        with pytest.raises(quvelora_dynamic.QuveloraError) as raised:
            pool.submit(_raise_in_worker).result(timeout=60)
    _same_error(raised.value)


@pytest.mark.parametrize(
    "n, padding, error, message",
    [
        (15, "bogus", ValueError, "padding must be one of pkcs7, zero, not 'bogus'"),
        (15, None, ValueError, "padding must be one of"),
        (-1, "pkcs7", ValueError, "n must not be negative"),
        (1.5, "zero", TypeError, "float"),
        ("15", "zero", TypeError, "str"),
    ],
)
def test_encrypted_length_refuses_what_it_cannot_answer(n, padding, error, message):
    with pytest.raises(error, match=message):
        quvelora_dynamic.encrypted_length(n, padding)


def test_encrypted_length_of_each_padding():
    assert [quvelora_dynamic.encrypted_length(n) for n in (0, 15, 16)] == [16, 16, 32]
    assert [quvelora_dynamic.encrypted_length(n, "zero") for n in (0, 15, 16, 17)] == [
        0, 16, 16, 32]


# (call, the parameter its message must name). Each gets a str or None
# where a buffer belongs.
WRONG_TYPES = [
    (lambda lib, key: lib.encrypt(bytes(16), key.encrypt_blob.hex(), mode="ecb"), "blob", "str"),
    (lambda lib, key: lib.decrypt(bytes(16), None, mode="ecb"), "blob", "NoneType"),
    (lambda lib, key: lib.encryptor(key.encrypt_blob.hex(), mode="ecb"), "blob", "str"),
    (lambda lib, key: lib.check_value(key.encrypt_blob.hex(), "encrypt"), "blob", "str"),
    (lambda lib, key: lib.encrypt("text", key.encrypt_blob, mode="ecb"), "data", "str"),
    (lambda lib, key: lib.encrypt_into(bytes(16), None, key.encrypt_blob, mode="ecb"), "out",
     "NoneType"),
    (lambda lib, key: lib.encryptor(key.encrypt_blob, mode="ecb").update(None), "data",
     "NoneType"),
    (lambda lib, key: lib.decryptor(key.decrypt_blob, mode="ecb").update("text"), "data", "str"),
    (lambda lib, key: lib.encryptor(key.encrypt_blob, mode="ecb").update_into(b"", None), "buf",
     "NoneType"),
]


@pytest.mark.parametrize("call, parameter, kind", WRONG_TYPES)
def test_a_wrong_type_raises_type_error_naming_the_parameter(lib, keys, call, parameter, kind):
    with pytest.raises(TypeError, match=r"^%s must be .*not %s$" % (parameter, kind)):
        call(lib, keys[128])


def test_a_stream_refusing_a_wrong_type_stays_usable(lib, keys):
    key = keys[128]
    stream = lib.encryptor(key.encrypt_blob, mode="ecb", padding="zero")
    assert stream.update(bytes(10)) == b""
    with pytest.raises(TypeError):
        stream.update(None)
    assert stream.update(bytes(6)) + stream.finalize() == reference.encrypt(
        key.key, bytes(16), "ecb", None, "zero")
