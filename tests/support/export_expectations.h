// What the tests of the exported functions expect of each export of the
// table, computed with the reference AES: its output for an input, and an
// input that a decrypting export accepts.
#ifndef QUVELORA_TESTS_SUPPORT_EXPORT_EXPECTATIONS_H
#define QUVELORA_TESTS_SUPPORT_EXPORT_EXPECTATIONS_H

#include <cstdint>

#include "support/export_table.h"
#include "support/test_support.h"

namespace qvtest {

// input_ptr is `b.data()`, but never null: an empty vector may have no
// storage, and the functions refuse a null `in` even when `in_len` is 0.
inline const std::uint8_t* input_ptr(const bytes& b) {
    static const std::uint8_t empty = 0;
    return b.empty() ? &empty : b.data();
}

// expected_output is what `fn` must produce for `in`, computed with the
// reference AES. For a decrypting function `in` must be a whole number of
// blocks.
bytes expected_output(const export_entry& fn, const bytes& key, const bytes& iv, const bytes& in);

// ciphertext_for returns an input that `fn` (a decrypting function) accepts
// and that decrypts to `plain` under its padding rule.
bytes ciphertext_for(const export_entry& fn, const bytes& key, const bytes& iv, const bytes& plain);

}  // namespace qvtest

#endif
