// Lookup primitives of the step-by-step reference engine. Every step reads
// constant tables indexed by encoded nibbles; nothing here ever sees a plain
// state byte except the input mapping, which is where plain bytes enter.
#ifndef QUVELORA_TESTS_REFERENCE_ENGINE_LOOKUP_H
#define QUVELORA_TESTS_REFERENCE_ENGINE_LOOKUP_H

#include <cstdint>

#include "tables/tables.h"

namespace quvelora::lookup {

// packed_nibble reads entry `e` of a 128-byte packed nibble table: entries
// 0..127 are the low halves of bytes 0..127, entries 128..255 the high halves.
inline std::uint8_t packed_nibble(const std::uint8_t* table, std::uint8_t e) {
    return e < 128 ? static_cast<std::uint8_t>(table[e] & 0x0F)
                   : static_cast<std::uint8_t>(table[e - 128] >> 4);
}

// map_input encodes the plain block `in` (column order) into `state` (row
// order); both nibbles of a byte go through the same map of their position.
inline void map_input(const std::uint8_t* in, const std::uint8_t* input_map, std::uint8_t* state) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const std::uint8_t x = in[r + 4 * c];
            const std::uint8_t* map = input_map + 16 * (4 * r + c);
            state[4 * r + c] = static_cast<std::uint8_t>((map[x >> 4] << 4) ^ map[x & 0x0F]);
        }
    }
}

// xor_through_tables combines every state byte with the operand byte at the
// same position through that position's 256-byte XOR table: the state nibble
// is the high half of the index, the operand nibble the low half, and the
// result is the table entry's high half. Returns ERR_NULL_POINTER (0x10001000)
// when a pointer is null, otherwise 0.
std::int32_t xor_through_tables(std::uint8_t* state, const std::uint8_t* operand,
                                const std::uint8_t* xor_table);

// shift_rows moves row r left by r places; inv_shift_rows moves it right.
void shift_rows(std::uint8_t* state);
void inv_shift_rows(std::uint8_t* state);

// tbox_step spreads every state byte over the four rows of its column: byte m
// of the entry for the byte at (j, c) goes to contributions[16 m + 4 c + j].
void tbox_step(const std::uint8_t* state, const std::uint8_t* tbox, std::uint8_t* contributions);

// fold_contributions combines the four contributions to every new state byte
// (rows 3, 2, 1, 0 in that order) through the packed nibble tables of its fold
// group. Returns ERR_NULL_POINTER (0x10001000) when a pointer is null,
// otherwise 0.
std::int32_t fold_contributions(std::uint8_t* state, const std::uint8_t* contributions,
                                const std::uint8_t* fold);

}  // namespace quvelora::lookup

#endif
