"""The mistakes that pass silently when calling the library through bare
ctypes, each of which the binding turns into an exception before any call."""

import mmap
import os
import subprocess
import sys
from pathlib import Path

import pytest
import quvelora_dynamic

SOURCE = Path(__file__).resolve().parents[1] / "src"


@pytest.fixture(scope="module")
def huge(tmp_path_factory):
    """huge maps a sparse file of 2**32 + 16 bytes: a buffer whose length a
    bare c_int32 argument would wrap to 16, which costs no memory as long as
    nothing reads it."""
    path = tmp_path_factory.mktemp("huge") / "sparse"
    with open(path, "wb") as f:
        f.truncate(2**32 + 16)
    with open(path, "r+b") as f:
        mapped = mmap.mmap(f.fileno(), 0)
    yield mapped
    mapped.close()


# (function, which argument is huge). Each would process 16 bytes and return
# STATUS_OK if the length reached the library unchecked.
CALLS = [
    ("encrypt", "data"),
    ("decrypt", "data"),
    ("encrypt_into", "data"),
    ("decrypt_into", "data"),
    ("encrypt_into", "data, read-only"),
]


@pytest.mark.parametrize("size", [2**31, 2**32 + 16])
@pytest.mark.parametrize("function, which", CALLS)
def test_inputs_beyond_32_bits_raise(lib, keys, huge, size, function, which):
    key = keys[128]
    data = memoryview(huge)[:size]
    if which == "data, read-only":
        data = data.toreadonly()
    blob = key.encrypt_blob if "encrypt" in function else key.decrypt_blob
    out = bytearray(64)
    with pytest.raises(OverflowError, match="at most 2147483647 bytes"):
        if function.endswith("_into"):
            getattr(lib, function)(data, out, blob, mode="ecb", padding="zero")
        else:
            getattr(lib, function)(data, blob, mode="ecb", padding="zero")
    assert out == bytes(64)
    data.release()


def _immutable_outputs():
    """(name, make) pairs: each make returns (out, the object behind it)."""
    frozen = bytearray(range(32))
    return [
        ("bytes", lambda: (lambda b: (b, b))(bytes(range(32)))),
        ("memoryview of bytes", lambda: (lambda b: (memoryview(b), b))(bytes(range(32)))),
        ("read-only memoryview", lambda: (memoryview(frozen).toreadonly(), frozen)),
    ]


@pytest.mark.parametrize("function", ["encrypt_into", "decrypt_into"])
@pytest.mark.parametrize("name, make", _immutable_outputs())
def test_immutable_output_raises_and_stays_unchanged(lib, keys, function, name, make):
    key = keys[128]
    blob = key.encrypt_blob if function == "encrypt_into" else key.decrypt_blob
    out, behind = make()
    with pytest.raises(TypeError, match="writable"):
        getattr(lib, function)(bytes(32), out, blob, mode="ecb", padding="zero")
    assert bytes(behind) == bytes(range(32))


@pytest.mark.parametrize("length", [0, 16, 179, 181, 196, 243, 245, 256])
@pytest.mark.parametrize("use", ["encrypt", "decrypt", "encryptor", "decryptor"])
def test_a_blob_of_the_wrong_length_raises(lib, use, length):
    blob = bytes(length)
    with pytest.raises(ValueError, match="key blob is 180 .*212 .*244 .*not %d" % length):
        if use.endswith("or"):
            getattr(lib, use)(blob, mode="ecb")
        else:
            getattr(lib, use)(bytes(16), blob, mode="ecb")


@pytest.mark.parametrize("length", [0, 1, 15, 17, 32])
@pytest.mark.parametrize("use", ["encrypt", "decrypt_into", "encryptor", "decryptor"])
def test_an_iv_of_the_wrong_length_raises(lib, keys, use, length):
    blob = keys[128].encrypt_blob if "encrypt" in use else keys[128].decrypt_blob
    with pytest.raises(ValueError, match="iv is %d bytes long, not 16" % length):
        if use.endswith("or"):
            getattr(lib, use)(blob, iv=bytes(length))
        elif use.endswith("_into"):
            getattr(lib, use)(bytes(16), bytearray(16), blob, iv=bytes(length))
        else:
            getattr(lib, use)(bytes(16), blob, iv=bytes(length))


@pytest.mark.parametrize(
    "mode, iv, message",
    [("cbc", None, "CBC needs a 16-byte iv"), ("ecb", bytes(16), "ECB takes no iv")],
)
def test_an_iv_missing_or_out_of_place_raises(lib, keys, mode, iv, message):
    with pytest.raises(ValueError, match=message):
        lib.encrypt(bytes(16), keys[128].encrypt_blob, mode=mode, iv=iv)


def _load_in_child(tmp_path, code, environment):
    env = {k: v for k, v in os.environ.items() if k != quvelora_dynamic.ENVIRONMENT_VARIABLE}
    env.update(environment)
    env["PYTHONPATH"] = str(SOURCE)
    script = "import quvelora_dynamic\n" + code
    return subprocess.run(
        [sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True
    )


def test_the_versioned_name_alone_is_found(library_path, tmp_path):
    # Only libquvelora_dynamic.so.0 on the search path, as a runtime-only
    # installation has it: no development symlink for find_library.
    (tmp_path / "libquvelora_dynamic.so.0").symlink_to(library_path)
    child = _load_in_child(
        tmp_path,
        "lib = quvelora_dynamic.load()\n"
        "print(lib.path)\n"
        "print(len(lib.encrypt(b'x', bytes(180), mode='ecb')))\n",
        {"LD_LIBRARY_PATH": str(tmp_path)},
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["libquvelora_dynamic.so.0", "16"]


def test_nothing_on_the_search_path_raises(tmp_path):
    child = _load_in_child(
        tmp_path,
        "try:\n"
        "    quvelora_dynamic.load()\n"
        "except quvelora_dynamic.LibraryNotFoundError as e:\n"
        "    print('not found:', e)\n",
        {"LD_LIBRARY_PATH": str(tmp_path)},
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.startswith("not found: cannot load libquvelora_dynamic.so.0")


@pytest.mark.parametrize(
    "argument, variable, loaded",
    [
        ("library", None, "library"),
        ("library", "missing", "library"),
        (None, "library", "library"),
        ("missing", "library", "error"),
        (None, "missing", "error"),
    ],
)
def test_the_lookup_order(library_path, tmp_path, argument, variable, loaded):
    # An explicit path, then the environment variable; whichever is given is
    # used or reported, never silently replaced by another library, though
    # the system's search would find one here.
    (tmp_path / "libquvelora_dynamic.so.0").symlink_to(library_path)
    paths = {"library": library_path, "missing": str(tmp_path / "missing.so")}
    env = {"LD_LIBRARY_PATH": str(tmp_path)}
    if variable:
        env[quvelora_dynamic.ENVIRONMENT_VARIABLE] = paths[variable]
    call = "quvelora_dynamic.load(%r)" % paths[argument] if argument else "quvelora_dynamic.load()"
    child = _load_in_child(
        tmp_path,
        "try:\n"
        "    print(%s.path)\n"
        "except quvelora_dynamic.LibraryNotFoundError as e:\n"
        "    print('error', e)\n" % call,
        env,
    )
    assert child.returncode == 0, child.stderr
    if loaded == "error":
        assert child.stdout.startswith("error cannot load " + paths["missing"])
    else:
        assert child.stdout.strip() == library_path


def test_a_file_that_is_not_the_library_raises(tmp_path):
    # A real shared object without the exports: the C library itself.
    with pytest.raises(quvelora_dynamic.LibraryNotFoundError, match="is not quvelora_dynamic"):
        quvelora_dynamic.load("libc.so.6")
