// The eight exported functions as one table with one signature (the ECB
// ones ignore `iv`), for the tests, the fuzz targets and the benchmarks. It
// is expanded from the library's own list of exports, in that list's order:
// encrypting then decrypting, ECB then CBC, zero fill then PKCS#7, so index
// + 1 undoes an encrypting entry.
#ifndef QUVELORA_TESTS_SUPPORT_EXPORT_TABLE_H
#define QUVELORA_TESTS_SUPPORT_EXPORT_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>
#include <utility>

#include "quvelora/exports.h"

namespace qvtest {

// Every entry is called with the CBC signature.
using export_call = quvelora::cbc_function;

struct export_entry {
    // The name without the common prefix ("cbc_encrypt_pkcs7"): tests and
    // benchmarks are named by it.
    const char* name;
    bool encrypting;
    bool cbc;
    bool pkcs7;
    export_call call;
};

// direction_of, mode_of and padding_of are what `e` does, as the enums that
// the reference AES and the key blobs take.
constexpr quvelora::direction direction_of(const export_entry& e) {
    return e.encrypting ? quvelora::direction::encrypt : quvelora::direction::decrypt;
}
constexpr quvelora::cipher_mode mode_of(const export_entry& e) {
    return e.cbc ? quvelora::cipher_mode::cbc : quvelora::cipher_mode::ecb;
}
constexpr quvelora::padding padding_of(const export_entry& e) {
    return e.pkcs7 ? quvelora::padding::pkcs7 : quvelora::padding::zero_fill;
}

// Test names and failure messages show an export by its name.
inline void PrintTo(const export_entry& e, std::ostream* os) {
    *os << e.name;
}

// without_iv calls ECB function `Fn` through the CBC signature.
template <quvelora::ecb_function Fn>
std::int32_t without_iv(const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out,
                        std::int32_t* out_len, std::int32_t key_bits, const std::uint8_t* key_blob,
                        const std::uint8_t*) {
    return Fn(in, in_len, out, out_len, key_bits, key_blob);
}

// as_export_call is `fn` itself for CBC, and `fn` behind without_iv for ECB.
template <auto Fn>
constexpr export_call as_export_call() {
    if constexpr (std::is_same_v<decltype(Fn), quvelora::ecb_function>)
        return without_iv<Fn>;
    else
        return Fn;
}

#define QVTEST_EXPORT_CALL(name, mode, dir, pad) as_export_call<&quvelora_dynamic_##name>(),
inline constexpr export_call kExportCalls[] = {QUVELORA_FOR_EACH_EXPORT(QVTEST_EXPORT_CALL)};
#undef QVTEST_EXPORT_CALL

template <std::size_t... I>
constexpr std::array<export_entry, sizeof...(I)> make_export_table(std::index_sequence<I...>) {
    return {{export_entry{quvelora::kExports[I].short_name(), quvelora::kExports[I].encrypting(),
                          quvelora::kExports[I].cbc(), quvelora::kExports[I].pkcs7(),
                          kExportCalls[I]}...}};
}

inline constexpr std::array<export_entry, quvelora::kExportCount> kExportTable =
    make_export_table(std::make_index_sequence<quvelora::kExportCount>{});

}  // namespace qvtest

#endif
