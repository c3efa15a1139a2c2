/*
 * Computes reference AES results for an entry of the export table, zero-filling the data first
 * where the entry's padding rule calls for it.
 */
#include "export_expectations.h"

namespace qvtest {

bytes expected_output(const export_entry& fn, const bytes& key, const bytes& iv, const bytes& in) {
    const bytes data = fn.encrypting && !fn.pkcs7 ? zero_filled(in) : in;
    return fn.cbc ? reference_cbc(direction_of(fn), key, iv, data, padding_of(fn))
                  : reference_ecb(direction_of(fn), key, data, padding_of(fn));
}

// This encrypts whatever direction `fn` has; under zero fill a 5-byte `plain` comes back from
// decryption as 16 bytes.
bytes ciphertext_for(const export_entry& fn, const bytes& key, const bytes& iv,
                     const bytes& plain) {
    const bytes data = fn.pkcs7 ? plain : zero_filled(plain);
    return fn.cbc ? reference_cbc(direction::encrypt, key, iv, data, padding_of(fn))
                  : reference_ecb(direction::encrypt, key, data, padding_of(fn));
}

}  // namespace qvtest
