// The eight functions of the header, by the names a caller resolves. Taking
// each one's type from the header keeps the list and the header in step.
#ifndef QUVELORA_TESTS_WINDOWS_EXPORTED_NAMES_H
#define QUVELORA_TESTS_WINDOWS_EXPORTED_NAMES_H

#include <array>
#include <ostream>

#include "quvelora_dynamic.h"

namespace qvtest {

struct export_entry {
    const char* name;
    bool encrypting;
    bool cbc;
    bool pkcs7;
};

inline void PrintTo(const export_entry& e, std::ostream* os) {
    *os << e.name;
}

#define QV_EXPORT(fn, encrypting, cbc, pkcs7)                         \
    export_entry {                                                    \
        (static_cast<void>(sizeof(&fn)), #fn), encrypting, cbc, pkcs7 \
    }

inline constexpr std::array<export_entry, 8> kExports = {
    QV_EXPORT(quvelora_dynamic_ecb_encrypt, true, false, false),
    QV_EXPORT(quvelora_dynamic_ecb_decrypt, false, false, false),
    QV_EXPORT(quvelora_dynamic_cbc_encrypt, true, true, false),
    QV_EXPORT(quvelora_dynamic_cbc_decrypt, false, true, false),
    QV_EXPORT(quvelora_dynamic_ecb_encrypt_pkcs7, true, false, true),
    QV_EXPORT(quvelora_dynamic_ecb_decrypt_pkcs7, false, false, true),
    QV_EXPORT(quvelora_dynamic_cbc_encrypt_pkcs7, true, true, true),
    QV_EXPORT(quvelora_dynamic_cbc_decrypt_pkcs7, false, true, true),
};

#undef QV_EXPORT

using ecb_function = decltype(&quvelora_dynamic_ecb_encrypt);
using cbc_function = decltype(&quvelora_dynamic_cbc_encrypt);

}  // namespace qvtest

#endif
