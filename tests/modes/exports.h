// The exported functions as data, so that contract tests run over all of
// them with one table.
#ifndef QUVELORA_TESTS_MODES_EXPORTS_H
#define QUVELORA_TESTS_MODES_EXPORTS_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "provision/key_blob.h"
#include "quvelora_dynamic.h"
#include "support/export_table.h"
#include "support/test_support.h"

namespace qvtest {

struct exported_function {
    std::string name;
    bool encrypting;
    bool cbc;
    bool pkcs7;
    export_call call;

    quvelora::provision::direction direction() const {
        return encrypting ? quvelora::provision::direction::encrypt
                          : quvelora::provision::direction::decrypt;
    }
};

const std::vector<exported_function>& exported_functions();

// Test names and failure messages show a function by its name.
inline void PrintTo(const exported_function& fn, std::ostream* os) {
    *os << fn.name;
}

// input_ptr is `b.data()`, but never null: an empty vector may have no
// storage, and the functions refuse a null `in` even when `in_len` is 0.
inline const std::uint8_t* input_ptr(const bytes& b) {
    static const std::uint8_t empty = 0;
    return b.empty() ? &empty : b.data();
}

// expected_output is what `fn` must produce for `in`, computed with OpenSSL.
// For a decrypting function `in` must be a whole number of blocks.
bytes expected_output(const exported_function& fn, const bytes& key, const bytes& iv,
                      const bytes& in);

// ciphertext_for returns an input that `fn` (a decrypting function) accepts
// and that decrypts to `plain` under its padding rule.
bytes ciphertext_for(const exported_function& fn, const bytes& key, const bytes& iv,
                     const bytes& plain);

}  // namespace qvtest

#endif
