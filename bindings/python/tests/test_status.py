"""Every status other than STATUS_OK becomes a QuveloraError naming it."""

import pytest
import quvelora_dynamic


def _bad_padding(lib, keys):
    key = keys[128]
    block = lib.encrypt(bytes(15) + b"\x00", key.encrypt_blob, mode="ecb", padding="zero")
    return lib.decrypt(block, key.decrypt_blob, mode="ecb")


def _not_a_multiple(lib, keys):
    return lib.decrypt(bytes(20), keys[256].decrypt_blob, mode="ecb", padding="zero")


def _too_small(lib, keys):
    return lib.decrypt_into(bytes(32), bytearray(16), keys[192].decrypt_blob, mode="ecb")


@pytest.mark.parametrize(
    "call, status, function",
    [
        (_bad_padding, quvelora_dynamic.ERR_BAD_PADDING, "quvelora_dynamic_ecb_decrypt_pkcs7"),
        (_not_a_multiple, quvelora_dynamic.ERR_LENGTH_NOT_MULTIPLE, "quvelora_dynamic_ecb_decrypt"),
        (_too_small, quvelora_dynamic.ERR_OUTPUT_TOO_SMALL, "quvelora_dynamic_ecb_decrypt_pkcs7"),
    ],
)
def test_failures_carry_status_name_and_function(lib, keys, call, status, function):
    with pytest.raises(quvelora_dynamic.QuveloraError) as raised:
        call(lib, keys)
    error = raised.value
    assert error.status == status
    assert error.name == quvelora_dynamic.STATUS_NAMES[status]
    assert error.function == function
    assert error.name in str(error) and function in str(error)


def test_an_unknown_status_gets_a_hex_label():
    error = quvelora_dynamic.QuveloraError(0x10001099, "quvelora_dynamic_ecb_encrypt")
    assert error.name == "unknown status 0x10001099"
