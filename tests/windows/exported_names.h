// The Windows tests take the eight functions from the library's list of
// exports, by the names a caller resolves; this adds how a test prints one.
#ifndef QUVELORA_TESTS_WINDOWS_EXPORTED_NAMES_H
#define QUVELORA_TESTS_WINDOWS_EXPORTED_NAMES_H

#include <ostream>

#include "quvelora/exports.h"

namespace quvelora {

// PrintTo shows an export by its full name in test output. It sits in the
// list's namespace so that GoogleTest finds it.
inline void PrintTo(const export_info& e, std::ostream* os) {
    *os << e.name;
}

}  // namespace quvelora

#endif
