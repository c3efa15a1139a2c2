"""Shared fixtures: the built library and keys provisioned for this build.

CTest passes the built library, the quvelora-keyblob tool and the build's
key-encoding file in environment variables; every test session provisions
fresh random keys with them, so no key or blob is stored anywhere.
"""

import os
import re
import secrets
import subprocess
import sys
from pathlib import Path

import pytest

# The tests exercise the package in this source tree, not an installed copy.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))

import quvelora_dynamic  # noqa: E402

KEY_BITS = (128, 192, 256)


def environment(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set; run these tests through ctest" % name, pytrace=False)
    return value


class Key:
    """An AES key with the encrypting and decrypting blobs made from it and
    the check values quvelora-keyblob printed for them."""

    def __init__(self, key, encrypt_made, decrypt_made):
        self.key = key
        self.encrypt_blob, self.encrypt_check_value = encrypt_made
        self.decrypt_blob, self.decrypt_check_value = decrypt_made

    @property
    def bits(self):
        return len(self.key) * 8


def provision(key, direction, out_dir):
    """provision runs quvelora-keyblob with the key's hex on standard input
    and returns the blob it wrote and the check value it printed."""
    blob_path = Path(out_dir) / ("%s-%d.blob" % (direction, len(key) * 8))
    made = subprocess.run(
        [
            environment("QUVELORA_TEST_KEYBLOB"),
            "--encodings",
            environment("QUVELORA_TEST_KEY_ENCODINGS"),
            "--direction",
            direction,
            "--key-file",
            "-",
            "--out",
            str(blob_path),
        ],
        input=key.hex().encode() + b"\n",
        check=True,
        capture_output=True,
    )
    blob = blob_path.read_bytes()
    blob_path.unlink()
    check_value = re.search(rb"check value: ([0-9A-F]{6})", made.stderr).group(1).decode()
    return blob, check_value


@pytest.fixture(scope="session")
def library_path():
    return environment("QUVELORA_TEST_LIBRARY")


@pytest.fixture(scope="session")
def lib(library_path):
    return quvelora_dynamic.load(library_path)


@pytest.fixture(scope="session")
def keys(tmp_path_factory):
    """keys maps each key size to a fresh random Key."""
    out_dir = tmp_path_factory.mktemp("blobs")
    made = {}
    for bits in KEY_BITS:
        key = secrets.token_bytes(bits // 8)
        blobs = (provision(key, direction, out_dir) for direction in ("encrypt", "decrypt"))
        made[bits] = Key(key, *blobs)
    return made
