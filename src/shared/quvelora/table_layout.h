// The layout of one direction's table set: the sizes of its six tables, the
// view that names them, and the row shift that the index rules follow. The
// library's tables are declared in tables/tables.h; the generator and the
// tests build table sets of the same layout in memory.
#ifndef QUVELORA_SHARED_TABLE_LAYOUT_H
#define QUVELORA_SHARED_TABLE_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace quvelora {

// Sizes in bytes; positions are block_state positions, 4 * row + column.
inline constexpr std::size_t kInputMapBytes = 16 * 16;   // 16 maps of 16 nibbles
inline constexpr std::size_t kRoundXorBytes = 16 * 256;  // 16 XOR tables
inline constexpr std::size_t kTboxBytes = 16 * 256 * 4;  // 16 tables of 4-byte entries
inline constexpr std::size_t kFoldGroupBytes = 6 * 128;  // six packed nibble tables
inline constexpr std::size_t kFoldBytes = 16 * kFoldGroupBytes;
inline constexpr std::size_t kFinalSubBytes = 16 * 256;  // 16 byte permutations
inline constexpr std::size_t kFinalXorBytes = 16 * 256;  // 16 XOR tables

// table_set names the six tables of one direction.
struct table_set {
    const std::uint8_t* input_map;
    const std::uint8_t* round_xor;
    const std::uint8_t* tbox;
    const std::uint8_t* fold;
    const std::uint8_t* final_sub;
    const std::uint8_t* final_xor;
};

// row_shift is the row shift of a direction's rounds: left (ShiftRows) for
// encryption, right (InvShiftRows) for decryption.
enum class row_shift { left, right };

// The row shift of each direction, as the step that source_of takes:
// encryption shifts row r left by r places (ShiftRows), decryption right
// (InvShiftRows, which is a left shift by 3 r).
inline constexpr int kEncryptShiftStep = 1;
inline constexpr int kDecryptShiftStep = 3;

// source_of is the position whose byte the row shift with `step` moves to
// position `p`.
constexpr int source_of(int p, int step) {
    return (p & ~3) | (((p & 3) + (p >> 2) * step) & 3);
}

}  // namespace quvelora

#endif
