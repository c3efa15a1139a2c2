// The hardened build's second copy of two of a direction's tables, laid
// out the way its vector pass reads them (engine/hardened/avx2.h). The
// compiler derives it from the table set in the table set's own source, so
// it always holds the same entries, and no call copies a table at run time.
#ifndef QUVELORA_TABLES_HARDENED_LAYOUT_H
#define QUVELORA_TABLES_HARDENED_LAYOUT_H

#include <cstdint>

#include "quvelora/table_layout.h"

namespace quvelora {

// The pass of 16 lanes carries two positions per vector: position n with
// n & 2 == 0 shares vector pair_vector(n) with position n + 2, which the
// row shift keeps in the same pair (it moves a row's columns by the same
// amount, so columns two apart stay two apart). paired_position is the lower
// position of vector v.
constexpr int pair_vector(int p) {
    return 2 * (p >> 2) + (p & 1);
}

constexpr int paired_position(int v) {
    return 4 * (v >> 1) + (v & 1);
}

struct hardened_layout {
    // xor_rows[p][c][r] is entry 16 r + c of position p's round XOR table,
    // so that the 16 results under one key nibble c are one row, read at an
    // address that only the key decides.
    std::uint8_t xor_rows[16][16][16];
    // paired_fold[v] holds the fold tables of positions paired_position(v)
    // and paired_position(v) + 2 with their 16-byte slices interleaved:
    // slice k of the lower one, then slice k of the other, one 32-byte load.
    std::uint8_t paired_fold[8][2 * kFoldGroupBytes];
};

// make_hardened_layout derives the hardened layout of the tables `round_xor`
// and `fold` of one table set.
constexpr hardened_layout make_hardened_layout(const std::uint8_t* round_xor,
                                               const std::uint8_t* fold) {
    hardened_layout out{};
    for (int p = 0; p < 16; ++p) {
        for (int x = 0; x < 256; ++x) out.xor_rows[p][x & 15][x >> 4] = round_xor[256 * p + x];
    }
    for (int v = 0; v < 8; ++v) {
        const std::uint8_t* low = fold + kFoldGroupBytes * paired_position(v);
        const std::uint8_t* high = low + 2 * kFoldGroupBytes;
        for (std::size_t i = 0; i < kFoldGroupBytes; ++i) {
            const std::size_t at = 32 * (i / 16) + i % 16;
            out.paired_fold[v][at] = low[i];
            out.paired_fold[v][at + 16] = high[i];
        }
    }
    return out;
}

}  // namespace quvelora

#endif
