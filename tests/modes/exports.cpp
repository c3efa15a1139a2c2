/*
 * Copies the export table into a vector and computes with OpenSSL the outputs and ciphertexts that
 * tests compare with or feed in. The flags of each entry select CBC or ECB and the padding.
 */
#include "exports.h"

#include "support/export_table.h"

namespace qvtest {

const std::vector<exported_function>& exported_functions() {
    // Built on the first call and shared by reference afterwards.
    static const std::vector<exported_function> fns = [] {
        std::vector<exported_function> all;
        for (const export_entry& e : kExportTable)
            all.push_back({e.name, e.encrypting, e.cbc, e.pkcs7, e.call});
        return all;
    }();
    return fns;
}

bytes expected_output(const exported_function& fn, const bytes& key, const bytes& iv,
                      const bytes& in) {
    // Only unpadded plain text is zero-filled; ciphertext passes unchanged.
    const bytes data = fn.encrypting && !fn.pkcs7 ? zero_filled(in) : in;
    return fn.cbc ? openssl_cbc(fn.encrypting, key, iv, data, fn.pkcs7)
                  : openssl_ecb(fn.encrypting, key, data, fn.pkcs7);
}

bytes ciphertext_for(const exported_function& fn, const bytes& key, const bytes& iv,
                     const bytes& plain) {
    const bytes data = fn.pkcs7 ? plain : zero_filled(plain);
    return fn.cbc ? openssl_cbc(true, key, iv, data, fn.pkcs7)
                  : openssl_ecb(true, key, data, fn.pkcs7);
}

}  // namespace qvtest
