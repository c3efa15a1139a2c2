"""The conventions of the `cryptography` package: which exceptions, the
finalized stream, update_into, and only the public API in help()."""

import inspect
import os
import pydoc
import random
import secrets
import tracemalloc

import pytest
import quvelora_dynamic
import reference

BAD_DATA = [
    # (what, call, status)
    ("bad padding", lambda lib, k: lib.decrypt(
        lib.encrypt(bytes(16), k.encrypt_blob, mode="ecb", padding="zero"), k.decrypt_blob,
        mode="ecb"), quvelora_dynamic.ERR_BAD_PADDING),
    ("bad length", lambda lib, k: lib.decrypt(bytes(20), k.decrypt_blob, mode="ecb"),
     quvelora_dynamic.ERR_LENGTH_NOT_MULTIPLE),
    ("bad length, streamed", lambda lib, k: _streamed_bad_length(lib, k),
     quvelora_dynamic.ERR_LENGTH_NOT_MULTIPLE),
]


def _streamed_bad_length(lib, key):
    stream = lib.decryptor(key.decrypt_blob, mode="ecb", padding="zero")
    stream.update(bytes(20))
    return stream.finalize()


@pytest.mark.parametrize("what, call, status", BAD_DATA, ids=[row[0] for row in BAD_DATA])
def test_bad_data_raises_a_value_error_with_the_status(lib, keys, what, call, status):
    with pytest.raises(ValueError) as raised:
        call(lib, keys[128])
    assert isinstance(raised.value, quvelora_dynamic.QuveloraError)
    assert raised.value.status == status
    assert raised.value.name == quvelora_dynamic.STATUS_NAMES[status]


@pytest.mark.parametrize("make", ["encryptor", "decryptor"])
@pytest.mark.parametrize("use", ["update", "update_into", "finalize"])
def test_a_finalized_stream_raises_already_finalized(lib, keys, make, use):
    key = keys[128]
    blob = key.encrypt_blob if make == "encryptor" else key.decrypt_blob
    stream = getattr(lib, make)(blob, mode="ecb", padding="zero")
    stream.finalize()
    buf = bytearray(64)
    with pytest.raises(quvelora_dynamic.AlreadyFinalized, match="already finalized"):
        if use == "update_into":
            stream.update_into(bytes(16), buf)
        else:
            getattr(stream, use)(*((bytes(16),) if use == "update" else ()))
    assert buf == bytearray(64)


@pytest.mark.parametrize("padding", ["pkcs7", "zero"])
@pytest.mark.parametrize("mode", ["ecb", "cbc"])
def test_update_into_gives_what_update_gives(lib, keys, mode, padding):
    rng = random.Random(secrets.randbits(64))
    key = keys[192]
    iv = secrets.token_bytes(16) if mode == "cbc" else None
    data = secrets.token_bytes(300)
    options = dict(mode=mode, iv=iv, padding=padding)
    ciphertext = reference.encrypt(key.key, data, mode, iv, padding)
    for make, blob, source, expected in [
        ("encryptor", key.encrypt_blob, data, ciphertext),
        ("decryptor", key.decrypt_blob, ciphertext, reference.decrypt(
            key.key, ciphertext, mode, iv, padding)),
    ]:
        stream = getattr(lib, make)(blob, **options)
        out = bytearray()
        at = 0
        while at < len(source):
            piece = source[at : at + rng.randrange(0, 70)]
            at += len(piece)
            buf = bytearray(b"\xaa" * (len(piece) + 15 + rng.randrange(3)))
            written = stream.update_into(piece, buf)
            assert buf[written:] == b"\xaa" * (len(buf) - written)
            out += buf[:written]
        assert bytes(out) + stream.finalize() == expected


def test_update_into_refuses_a_small_or_overlapping_buffer_and_takes_nothing(lib, keys):
    key = keys[128]
    iv = secrets.token_bytes(16)
    data = secrets.token_bytes(40)
    stream = lib.encryptor(key.encrypt_blob, iv=iv)
    with pytest.raises(ValueError, match="buf must be at least 55 bytes for 40 bytes of data"):
        stream.update_into(data, bytearray(54))
    shared = bytearray(data + bytes(15))
    with pytest.raises(ValueError, match="share memory"):
        stream.update_into(memoryview(shared)[:40], shared)
    # Neither call took anything: the stream still gives the whole message.
    assert stream.update(data) + stream.finalize() == reference.encrypt(
        key.key, data, "cbc", iv, "pkcs7")


def _public_names():
    return [name for name in quvelora_dynamic.__all__ if name != "__version__"]


def test_help_shows_the_public_api_only():
    text = pydoc.render_doc(quvelora_dynamic, renderer=pydoc.plaintext)
    for name in _public_names():
        assert name in text, name
    for internal in ("Functions", "check_choices", "readable", "byte_view", "CHUNK_BYTES",
                     "last_block", "function_name", "new_output", "package_version"):
        assert internal not in text, internal


def test_every_public_name_and_method_has_a_docstring():
    for name in _public_names():
        value = getattr(quvelora_dynamic, name)
        if inspect.isclass(value) or inspect.isfunction(value):
            assert inspect.getdoc(value), name
        if inspect.isclass(value):
            for member, attribute in vars(value).items():
                if callable(attribute) and not member.startswith("_"):
                    assert inspect.getdoc(attribute), "%s.%s" % (name, member)
    for stream in (quvelora_dynamic.Encryptor, quvelora_dynamic.Decryptor):
        for member in ("update", "update_into", "finalize"):
            assert inspect.getdoc(getattr(stream, member)), member


def test_the_version_is_the_projects():
    # CTest passes the version from CMake's project(); the package reads it
    # from the top-level CMakeLists.txt itself.
    assert quvelora_dynamic.__version__ == os.environ["QUVELORA_TEST_VERSION"]


@pytest.mark.parametrize("padding", ["pkcs7", "zero"])
def test_one_shot_calls_allocate_only_the_output(lib, keys, padding):
    # 1 MiB, well past the small-input scratch buffer; the package at
    # 733f31f peaked at 3 (encrypt) and 4 (decrypt) times the output.
    key = keys[128]
    iv = secrets.token_bytes(16)
    data = secrets.token_bytes(1 << 20)
    slack = 64 << 10  # the interpreter's own small objects
    tracemalloc.start()
    try:
        ciphertext = lib.encrypt(data, key.encrypt_blob, iv=iv, padding=padding)
        encrypt_peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.reset_peak()
        base = tracemalloc.get_traced_memory()[0]
        plain = lib.decrypt(ciphertext, key.decrypt_blob, iv=iv, padding=padding)
        decrypt_peak = tracemalloc.get_traced_memory()[1] - base
    finally:
        tracemalloc.stop()
    assert plain[: len(data)] == data
    assert encrypt_peak <= len(ciphertext) + slack
    assert decrypt_peak <= len(plain) + slack
