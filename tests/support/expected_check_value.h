// The check value that the key-blob tool prints for a key, computed with the
// test support's AES (OpenSSL's where the build has it), for the tests of
// the tool and of `quvelora check`.
#ifndef QUVELORA_TESTS_SUPPORT_EXPECTED_CHECK_VALUE_H
#define QUVELORA_TESTS_SUPPORT_EXPECTED_CHECK_VALUE_H

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace qvtest {

// expected_check_value is the first three bytes of AES_K(0^16) for an
// encrypting blob, of AES^-1_K(0^16) for a decrypting one, as six upper-case
// hex digits.
inline std::string expected_check_value(direction dir, const bytes& key) {
    const bytes block = reference_ecb(dir, key, bytes(16, 0), padding::zero_fill);
    char text[7];
    std::snprintf(text, sizeof text, "%02X%02X%02X", block[0], block[1], block[2]);
    return text;
}

// expected_check_value_line is the one line the tool prints on standard
// error after writing the blob.
inline std::string expected_check_value_line(direction dir, const bytes& key) {
    return "check value: " + expected_check_value(dir, key) + kLineEnd;
}

}  // namespace qvtest

#endif
