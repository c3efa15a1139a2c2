// The eight exported functions and the key-size rules, for the fuzz targets.
#ifndef QUVELORA_FUZZ_EXPORTS_TABLE_H
#define QUVELORA_FUZZ_EXPORTS_TABLE_H

#include <cstdint>

#include "support/export_table.h"

namespace qvfuzz {

using exported_function = qvtest::export_entry;
inline constexpr const auto& kExports = qvtest::kExportTable;

// rounds_for is the round count of a key size, 0 when the size is refused.
constexpr int rounds_for(std::int64_t key_bits) {
    return key_bits == 128 ? 10 : key_bits == 192 ? 12 : key_bits == 256 ? 14 : 0;
}

constexpr std::size_t blob_bytes_for(int rounds) {
    return 4 + 16 * static_cast<std::size_t>(rounds + 1);
}

}  // namespace qvfuzz

#endif
