// The eight exported functions with one signature, for the fuzz targets.
#ifndef QUVELORA_FUZZ_EXPORTS_TABLE_H
#define QUVELORA_FUZZ_EXPORTS_TABLE_H

#include <cstdint>

#include "quvelora_dynamic.h"

namespace qvfuzz {

using export_call = std::int32_t (*)(const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out,
                                     std::int32_t* out_len, std::int32_t key_bits,
                                     const std::uint8_t* key_blob, const std::uint8_t* iv);

struct exported_function {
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

inline constexpr exported_function kExports[8] = {
    {"ecb_encrypt", true, false, false, without_iv<quvelora_dynamic_ecb_encrypt>},
    {"ecb_decrypt", false, false, false, without_iv<quvelora_dynamic_ecb_decrypt>},
    {"cbc_encrypt", true, true, false, quvelora_dynamic_cbc_encrypt},
    {"cbc_decrypt", false, true, false, quvelora_dynamic_cbc_decrypt},
    {"ecb_encrypt_pkcs7", true, false, true, without_iv<quvelora_dynamic_ecb_encrypt_pkcs7>},
    {"ecb_decrypt_pkcs7", false, false, true, without_iv<quvelora_dynamic_ecb_decrypt_pkcs7>},
    {"cbc_encrypt_pkcs7", true, true, true, quvelora_dynamic_cbc_encrypt_pkcs7},
    {"cbc_decrypt_pkcs7", false, true, true, quvelora_dynamic_cbc_decrypt_pkcs7},
};

// rounds_for is the round count of a key size, 0 when the size is refused.
constexpr int rounds_for(std::int64_t key_bits) {
    return key_bits == 128 ? 10 : key_bits == 192 ? 12 : key_bits == 256 ? 14 : 0;
}

constexpr std::size_t blob_bytes_for(int rounds) {
    return 4 + 16 * static_cast<std::size_t>(rounds + 1);
}

}  // namespace qvfuzz

#endif
