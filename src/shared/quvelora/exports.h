// The eight exported functions as one list. Every table of the exports (the
// tests', the fuzz targets', the benchmarks' and the command's self-test) is
// expanded from QUVELORA_FOR_EACH_EXPORT, and each function's type is taken
// from its declaration in the public header, so a ninth function or a changed
// signature shows up everywhere at once.
#ifndef QUVELORA_SHARED_EXPORTS_H
#define QUVELORA_SHARED_EXPORTS_H

#include <cstddef>
#include <type_traits>

#include "quvelora_dynamic.h"

// QUVELORA_FOR_EACH_EXPORT(X) expands X(name, mode, direction, padding) for
// each export, where the function is quvelora_dynamic_##name. The order is
// fixed: encrypting then decrypting, ECB then CBC, zero fill then PKCS#7, so
// that the entry after an encrypting one undoes it.
#define QUVELORA_FOR_EACH_EXPORT(X)           \
    X(ecb_encrypt, ecb, encrypt, zero_fill)   \
    X(ecb_decrypt, ecb, decrypt, zero_fill)   \
    X(cbc_encrypt, cbc, encrypt, zero_fill)   \
    X(cbc_decrypt, cbc, decrypt, zero_fill)   \
    X(ecb_encrypt_pkcs7, ecb, encrypt, pkcs7) \
    X(ecb_decrypt_pkcs7, ecb, decrypt, pkcs7) \
    X(cbc_encrypt_pkcs7, cbc, encrypt, pkcs7) \
    X(cbc_decrypt_pkcs7, cbc, decrypt, pkcs7)

namespace quvelora {

enum class cipher_mode { ecb, cbc };
enum class direction { encrypt, decrypt };
enum class padding { zero_fill, pkcs7 };

// The two signatures: ECB functions take no `iv`.
using ecb_function = decltype(&quvelora_dynamic_ecb_encrypt);
using cbc_function = decltype(&quvelora_dynamic_cbc_encrypt);

// The prefix of every exported name.
inline constexpr char kExportPrefix[] = "quvelora_dynamic_";

// export_info describes one export: its full name as a caller resolves it,
// and what it does.
struct export_info {
    const char* name;
    cipher_mode mode;
    direction dir;
    padding pad;

    constexpr bool encrypting() const { return dir == direction::encrypt; }
    constexpr bool cbc() const { return mode == cipher_mode::cbc; }
    constexpr bool pkcs7() const { return pad == padding::pkcs7; }
    // short_name is the name without kExportPrefix: "cbc_encrypt_pkcs7".
    constexpr const char* short_name() const { return name + (sizeof kExportPrefix - 1); }
};

#define QUVELORA_EXPORT_INFO(name, mode, dir, pad) \
    export_info{"quvelora_dynamic_" #name, cipher_mode::mode, direction::dir, padding::pad},
inline constexpr export_info kExports[] = {QUVELORA_FOR_EACH_EXPORT(QUVELORA_EXPORT_INFO)};
#undef QUVELORA_EXPORT_INFO

inline constexpr std::size_t kExportCount = sizeof kExports / sizeof kExports[0];

// function_type<mode> is the signature of the exports of that mode.
template <cipher_mode M>
using function_type = std::conditional_t<M == cipher_mode::ecb, ecb_function, cbc_function>;

#define QUVELORA_CHECK_EXPORT_TYPE(name, mode, dir, pad)                                      \
    static_assert(                                                                            \
        std::is_same_v<decltype(&quvelora_dynamic_##name), function_type<cipher_mode::mode>>, \
        "quvelora_dynamic_" #name " has the signature of its mode");
QUVELORA_FOR_EACH_EXPORT(QUVELORA_CHECK_EXPORT_TYPE)
#undef QUVELORA_CHECK_EXPORT_TYPE

}  // namespace quvelora

#endif
