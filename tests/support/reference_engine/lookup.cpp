/*
 * Works on a 16-byte state in row order, with the byte of row r and column c at index 4 r + c. The
 * XOR and the fold handle the two halves of a byte in separate lookups and join the results; the
 * shifts only move bytes. tbox_step leaves the state alone and fills 64 contribution bytes, which
 * fold_contributions then reduces to the next state.
 */
#include "support/reference_engine/lookup.h"

#include "quvelora_dynamic.h"

namespace quvelora::lookup {

std::int32_t xor_through_tables(std::uint8_t* state, const std::uint8_t* operand,
                                const std::uint8_t* xor_table) {
    if (state == nullptr || operand == nullptr || xor_table == nullptr) return ERR_NULL_POINTER;
    for (int p = 0; p < 16; ++p) {
        const std::uint8_t a = state[p];
        const std::uint8_t b = operand[p];
        const std::uint8_t* t = xor_table + 256 * p;
        // For a = 0x3C and b = 0x5A the two indexes are 0x35 and 0xCA.
        const std::uint8_t high = t[(a & 0xF0) | (b >> 4)] & 0xF0;
        const std::uint8_t low = t[((a & 0x0F) << 4) | (b & 0x0F)] >> 4;
        state[p] = static_cast<std::uint8_t>(high | low);
    }
    return STATUS_OK;
}

namespace {

// Moves row r by `r * step` places: step 1 to the left, step 3 (= -1) to the right.
void rotate_rows(std::uint8_t* state, int step) {
    std::uint8_t old[16];
    for (int p = 0; p < 16; ++p) old[p] = state[p];
    for (int r = 1; r < 4; ++r) {
        // The & 3 wraps the column: with step 3, row 1 takes its column 0 from old column 3.
        for (int c = 0; c < 4; ++c) state[4 * r + c] = old[4 * r + ((c + r * step) & 3)];
    }
}

}  // namespace

void shift_rows(std::uint8_t* state) {
    rotate_rows(state, 1);
}

void inv_shift_rows(std::uint8_t* state) {
    rotate_rows(state, 3);
}

void tbox_step(const std::uint8_t* state, const std::uint8_t* tbox, std::uint8_t* contributions) {
    for (int j = 0; j < 4; ++j) {
        for (int c = 0; c < 4; ++c) {
            const int p = 4 * j + c;
            const std::uint8_t* entry = tbox + 1024 * p + 4 * state[p];
            // The index equals 4 (4 m + c) + j, so the four contributions to new byte 4 m + c lie
            // side by side.
            for (int m = 0; m < 4; ++m) contributions[16 * m + 4 * c + j] = entry[m];
        }
    }
}

std::int32_t fold_contributions(std::uint8_t* state, const std::uint8_t* contributions,
                                const std::uint8_t* fold) {
    if (state == nullptr || contributions == nullptr || fold == nullptr) return ERR_NULL_POINTER;
    for (int n = 0; n < 16; ++n) {
        const std::uint8_t* g = fold + kFoldGroupBytes * n;
        const std::uint8_t* s = contributions + 4 * n;
        // Row 3 starts the running value, so three table pairs join four bytes.
        std::uint8_t v = s[3];
        // Rows 2, 1, 0: the pair for row j sits at 256 * j and 256 * j + 128.
        for (int j = 2; j >= 0; --j) {
            const std::uint8_t* even = g + 256 * j;
            const std::uint8_t* odd = even + 128;
            // For s[j] = 0x3C and v = 0x5A, even is read at 0x35 and odd at 0xCA, the high half of
            // its byte 0x4A.
            const std::uint8_t high =
                packed_nibble(even, static_cast<std::uint8_t>((s[j] & 0xF0) | (v >> 4)));
            const std::uint8_t low =
                packed_nibble(odd, static_cast<std::uint8_t>(((s[j] & 0x0F) << 4) | (v & 0x0F)));
            v = static_cast<std::uint8_t>((high << 4) | low);
        }
        state[n] = v;
    }
    return STATUS_OK;
}

}  // namespace quvelora::lookup
