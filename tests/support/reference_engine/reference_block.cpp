/*
 * Takes a block through the lookup primitives in a fixed order. A full pass XORs a round key,
 * shifts the rows, spreads the state through tbox_step and folds the contributions back into it.
 * The last pass has a byte substitution in place of those last two steps and ends with a second
 * key XOR.
 */
#include "support/reference_engine/reference_block.h"

#include "quvelora/wipe.h"
#include "support/reference_engine/lookup.h"

namespace quvelora {

void reference_transform_block(const table_set& tables, row_shift shift, const std::uint8_t* in,
                               const std::uint8_t* schedule, std::int32_t rounds,
                               std::uint8_t* out) {
    auto shift_state = shift == row_shift::left ? lookup::shift_rows : lookup::inv_shift_rows;
    std::uint8_t state[16];
    std::uint8_t contributions[64];

    lookup::map_input(in, tables.input_map, state);
    for (std::int32_t i = 0; i < rounds - 1; ++i) {
        // With rounds = 10 this loop uses keys 0 to 8, and the last pass keys 9 and 10.
        lookup::xor_through_tables(state, schedule + 16 * i, tables.round_xor);
        shift_state(state);
        lookup::tbox_step(state, tables.tbox, contributions);
        lookup::fold_contributions(state, contributions, tables.fold);
    }
    // rounds must be at least 1, or this index falls before the schedule.
    lookup::xor_through_tables(state, schedule + 16 * (rounds - 1), tables.round_xor);
    shift_state(state);
    for (int p = 0; p < 16; ++p) state[p] = tables.final_sub[256 * p + state[p]];
    lookup::xor_through_tables(state, schedule + 16 * rounds, tables.final_xor);

    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out[r + 4 * c] = state[4 * r + c];
    }
    // The state ends as the plain result of the call; the contributions carry
    // encoded round data. Neither is left on the stack.
    secure_wipe(state, sizeof state);
    secure_wipe(contributions, sizeof contributions);
}

}  // namespace quvelora
