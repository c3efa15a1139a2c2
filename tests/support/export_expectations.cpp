#include "exports.h"

namespace qvtest {

bytes expected_output(const export_entry& fn, const bytes& key, const bytes& iv, const bytes& in) {
    const bytes data = fn.encrypting && !fn.pkcs7 ? zero_filled(in) : in;
    return fn.cbc ? reference_cbc(fn.encrypting, key, iv, data, fn.pkcs7)
                  : reference_ecb(fn.encrypting, key, data, fn.pkcs7);
}

bytes ciphertext_for(const export_entry& fn, const bytes& key, const bytes& iv,
                     const bytes& plain) {
    const bytes data = fn.pkcs7 ? plain : zero_filled(plain);
    return fn.cbc ? reference_cbc(true, key, iv, data, fn.pkcs7)
                  : reference_ecb(true, key, data, fn.pkcs7);
}

}  // namespace qvtest
