// The copy of a direction's fold tables that the single-block rounds of the
// default build read (engine/single_block_rounds.h): one nibble per byte
// instead of two, so that a fold step is one load at an index that needs
// no bit picked out of it afterwards. The compiler derives it from the
// table set in the table set's own source, so it always holds the same
// entries, and no call copies a table at run time. The hardened build has
// no copy (its constant data would exceed 128 KiB); its single-block passes
// read the packed tables.
#ifndef QUVELORA_TABLES_SINGLE_BLOCK_LAYOUT_H
#define QUVELORA_TABLES_SINGLE_BLOCK_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "quvelora/table_layout.h"

namespace quvelora {

// The bytes of one position's six unpacked tables.
inline constexpr std::size_t kNibbleGroupBytes = 6 * 256;

struct single_block_layout {
    // fold_nibbles[n][512 j + ((s & 0xF0) | vh)] is the high nibble of the
    // running byte of position n after step j of the fold, where s is the
    // contribution of row j and vh the high nibble before the step;
    // fold_nibbles[n][512 j + 256 + ((vl << 4) | (s & 0x0F))] is the low nibble,
    // from the low nibble vl before the step, shifted left by 4. The last
    // step (j = 0) gives the high nibble shifted left by 4 as well: both are
    // then ready to be ORed with a key nibble into an index of the round XOR
    // table.
    std::uint8_t fold_nibbles[16][kNibbleGroupBytes];
};

// make_single_block_layout derives the layout from the fold tables `fold`
// of a table set (quvelora/table_layout.h: the packed table of step j's high
// nibbles at offset 256 j of a position's group, that of its low nibbles 128
// bytes after it, each nibble of entry i in byte i & 127, the high one for
// i >= 128).
constexpr single_block_layout make_single_block_layout(const std::uint8_t* fold) {
    single_block_layout out{};
    for (int n = 0; n < 16; ++n) {
        for (int j = 0; j < 3; ++j) {
            const std::uint8_t* even =
                fold + kFoldGroupBytes * static_cast<std::size_t>(n) + 256 * j;
            const std::uint8_t* odd = even + 128;
            for (int i = 0; i < 256; ++i) {
                const int high = (even[i & 127] >> (4 * (i >> 7))) & 15;
                out.fold_nibbles[n][512 * j + i] =
                    static_cast<std::uint8_t>(j == 0 ? high << 4 : high);
                // The odd table's index is (s & 0x0F) << 4 | vl; the copy's
                // is (vl << 4) | (s & 0x0F).
                const int packed = ((i & 15) << 4) | (i >> 4);
                const int low = (odd[packed & 127] >> (4 * (packed >> 7))) & 15;
                out.fold_nibbles[n][512 * j + 256 + i] = static_cast<std::uint8_t>(low << 4);
            }
        }
    }
    return out;
}

}  // namespace quvelora

#endif
