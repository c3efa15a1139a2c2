"""check_value computes what `quvelora keyblob` prints and `quvelora
check` compares."""

import os
import subprocess

import pytest
from conftest import KEY_BITS, environment


@pytest.mark.parametrize("direction", ["encrypt", "decrypt"])
@pytest.mark.parametrize("bits", KEY_BITS)
def test_check_value_is_the_tools(lib, keys, library_path, tmp_path, bits, direction):
    key = keys[bits]
    blob = getattr(key, direction + "_blob")
    value = lib.check_value(blob, direction)
    assert value == getattr(key, direction + "_check_value")  # as quvelora-keyblob printed
    path = tmp_path / "blob"
    path.write_bytes(blob)
    os.chmod(path, 0o600)
    checked = subprocess.run(
        [environment("QUVELORA_TEST_QUVELORA"), "check", "--blob", str(path), "--direction",
         direction, "--check-value", value, "--library", library_path],
        capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert "PASS" in checked.stdout


def test_the_other_direction_gives_another_value(lib, keys):
    key = keys[128]
    # E_K(0) and D_K(0) agree in 24 bits once in 2**24 keys.
    assert lib.check_value(key.decrypt_blob, "encrypt") != key.decrypt_check_value
    assert lib.check_value(key.encrypt_blob, "decrypt") != key.encrypt_check_value


def test_a_bad_direction_raises(lib, keys):
    with pytest.raises(ValueError, match="direction must be one of encrypt, decrypt, not 'up'"):
        lib.check_value(keys[128].encrypt_blob, "up")
