"""The binding's copies of the header's facts, compared with the header."""

import re
from pathlib import Path

import quvelora_dynamic

# The header as written; the build configures its version into the copy it installs.
HEADER = Path(__file__).resolve().parents[3] / "include" / "quvelora_dynamic.h.in"


def _header():
    return HEADER.read_text()


def test_status_codes_and_names_match_the_enum():
    enum = re.search(r"enum quvelora_dynamic_status \{(.*?)\};", _header(), re.S).group(1)
    enum = re.sub(r"/\*.*?\*/", "", enum, flags=re.S)
    # The prefixed names carry the values; the binding names them as the short ones.
    declared = {
        int(value, 0): name
        for name, value in re.findall(r"QUVELORA_DYNAMIC_(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)", enum)
    }
    assert len(declared) == 7
    assert quvelora_dynamic.STATUS_NAMES == declared
    for value, name in declared.items():
        assert getattr(quvelora_dynamic, name) == value


def test_exports_and_their_iv_parameter_match_the_declarations():
    declarations = re.findall(r"QUVELORA_DYNAMIC_API int32_t (\w+)\((.*?)\);", _header(), re.S)
    assert len(declarations) == 8
    assert sorted(quvelora_dynamic.EXPORTS) == sorted(name for name, _ in declarations)
    for name, params in declarations:
        has_iv = "const uint8_t* iv" in params
        assert has_iv == ("_cbc_" in name), name
        assert "int32_t in_len" in params and "int32_t* out_len" in params, name


def test_blob_lengths_match_the_documented_layout():
    documented = {
        int(n): int(bits) for n, bits in re.findall(r"(\d+) for (\d+)-bit keys", _header())
    }
    assert len(documented) == 3
    assert quvelora_dynamic.BLOB_KEY_BITS == documented
