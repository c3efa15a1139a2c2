#include "exports.h"

#include "quvelora_dynamic.h"

namespace qvtest {
namespace {

template <auto Fn>
std::int32_t ecb(const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out,
                 std::int32_t* out_len, std::int32_t key_bits, const std::uint8_t* key_blob,
                 const std::uint8_t*) {
    return Fn(in, in_len, out, out_len, key_bits, key_blob);
}

}  // namespace

const std::vector<exported_function>& exported_functions() {
    static const std::vector<exported_function> fns = {
        {"ecb_encrypt", true, false, false, ecb<quvelora_dynamic_ecb_encrypt>},
        {"ecb_decrypt", false, false, false, ecb<quvelora_dynamic_ecb_decrypt>},
        {"cbc_encrypt", true, true, false, quvelora_dynamic_cbc_encrypt},
        {"cbc_decrypt", false, true, false, quvelora_dynamic_cbc_decrypt},
        {"ecb_encrypt_pkcs7", true, false, true, ecb<quvelora_dynamic_ecb_encrypt_pkcs7>},
        {"ecb_decrypt_pkcs7", false, false, true, ecb<quvelora_dynamic_ecb_decrypt_pkcs7>},
        {"cbc_encrypt_pkcs7", true, true, true, quvelora_dynamic_cbc_encrypt_pkcs7},
        {"cbc_decrypt_pkcs7", false, true, true, quvelora_dynamic_cbc_decrypt_pkcs7},
    };
    return fns;
}

bytes expected_output(const exported_function& fn, const bytes& key, const bytes& iv,
                      const bytes& in) {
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
