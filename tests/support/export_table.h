// The eight exported functions as one table with one signature (the ECB
// ones ignore `iv`), for the tests, the fuzz targets and the benchmarks.
// The order is fixed: encrypting then decrypting, ECB then CBC, zero fill
// then PKCS#7, so index + 1 undoes an encrypting entry.
#ifndef QUVELORA_TESTS_SUPPORT_EXPORT_TABLE_H
#define QUVELORA_TESTS_SUPPORT_EXPORT_TABLE_H

#include <cstdint>

#include "quvelora_dynamic.h"

namespace qvtest {

using export_call = std::int32_t (*)(const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out,
                                     std::int32_t* out_len, std::int32_t key_bits,
                                     const std::uint8_t* key_blob, const std::uint8_t* iv);

struct export_entry {
    const char* name;
    bool encrypting;
    bool cbc;
    bool pkcs7;
    export_call call;
};

template <auto Fn>
std::int32_t without_iv(const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out,
                        std::int32_t* out_len, std::int32_t key_bits, const std::uint8_t* key_blob,
                        const std::uint8_t*) {
    return Fn(in, in_len, out, out_len, key_bits, key_blob);
}

inline constexpr export_entry kExportTable[8] = {
    {"ecb_encrypt", true, false, false, without_iv<quvelora_dynamic_ecb_encrypt>},
    {"ecb_decrypt", false, false, false, without_iv<quvelora_dynamic_ecb_decrypt>},
    {"cbc_encrypt", true, true, false, quvelora_dynamic_cbc_encrypt},
    {"cbc_decrypt", false, true, false, quvelora_dynamic_cbc_decrypt},
    {"ecb_encrypt_pkcs7", true, false, true, without_iv<quvelora_dynamic_ecb_encrypt_pkcs7>},
    {"ecb_decrypt_pkcs7", false, false, true, without_iv<quvelora_dynamic_ecb_decrypt_pkcs7>},
    {"cbc_encrypt_pkcs7", true, true, true, quvelora_dynamic_cbc_encrypt_pkcs7},
    {"cbc_decrypt_pkcs7", false, true, true, quvelora_dynamic_cbc_decrypt_pkcs7},
};

}  // namespace qvtest

#endif
