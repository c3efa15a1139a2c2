// What the contract tests need around the table of exports: the blob
// direction of each export, and expected results from the reference AES.
#ifndef QUVELORA_TESTS_MODES_EXPORTS_H
#define QUVELORA_TESTS_MODES_EXPORTS_H

#include <cstdint>

#include "provision/key_blob.h"
#include "support/export_table.h"
#include "support/test_support.h"

namespace qvtest {

// direction_of is the direction of the key blobs that `fn` takes.
inline quvelora::provision::direction direction_of(const export_entry& fn) {
    return fn.encrypting ? quvelora::provision::direction::encrypt
                         : quvelora::provision::direction::decrypt;
}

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
