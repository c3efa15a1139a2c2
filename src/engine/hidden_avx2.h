// The AVX2 pass of the hardened transform. Its first round, where every
// T-box index is one input byte XOR one key byte, reads the T-box through
// shuffles of byte planes instead of loads indexed by the state, and its
// final substitution is shuffles as in the bulk transform; the rounds
// between read the T-box with plain loads, at indexes that each depend on
// four bytes of the previous round. Passes of 32 and 64 lanes are the bulk
// transform's groups; a pass of 16 lanes carries two positions per vector,
// which halves the work of a short call. What a call prepares once, from the
// tables and its round keys, is kept in a hidden_avx2_call on the caller's
// stack.
#ifndef QUVELORA_ENGINE_HIDDEN_AVX2_H
#define QUVELORA_ENGINE_HIDDEN_AVX2_H

#include "engine/bulk_avx2.h"

#if QUVELORA_HAVE_AVX2_PATH

#include <cstddef>
#include <cstdint>

#include "engine/avx2_lanes.h"
#include "engine/block.h"
#include "tables/tables.h"

namespace quvelora {

// hidden_avx2_call is the working memory of one hardened call:
//  - the T-box of every position as byte planes;
//  - every position's XOR table with rows and columns exchanged, so that
//    the 16 entries under a key nibble are one row, read at an address that
//    depends only on the key blob's byte;
//  - the fold tables of the positions that a 16-lane pass pairs, slices
//    interleaved;
//  - in `secret`, the final XOR's key columns, which come from the last
//    round key, and the state of a pass: the only parts derived from the
//    key or the blocks, which the caller wipes.
struct hidden_avx2_call {
    avx2::tbox_planes planes[16];
    std::uint8_t xor_rows[16][16][16];
    // Positions n and n + 2 (n & 2 == 0), at 2 (n >> 2) + (n & 1), as a
    // paired_table each.
    std::uint8_t paired_fold[8][2 * kFoldGroupBytes];
    struct {
        std::uint8_t final_columns[16][2][avx2::kColumnBytes];
        avx2::pass_buffers buffers;
    } secret;
};

// prepare_hidden_avx2 fills `call` from `tables` and the last of the
// `rounds` + 1 round keys at `schedule`.
void prepare_hidden_avx2(const table_set& tables, const std::uint8_t* schedule, std::int32_t rounds,
                         hidden_avx2_call& call);

// run_hidden_avx2 transforms the `lanes` blocks at `blocks` in place, where
// `lanes` is kAvx2Lanes / 2, kAvx2Lanes or 2 kAvx2Lanes, with `call`
// prepared for the same tables and schedule.
void run_hidden_avx2(const table_set& tables, row_shift shift, const std::uint8_t* schedule,
                     std::int32_t rounds, hidden_avx2_call& call, std::uint8_t* blocks,
                     std::size_t lanes);

// scrub_hidden_avx2 clears the stack below its caller that the two
// functions above used for their frames and the vector registers they
// spilled; the caller calls it once, after its last pass.
void scrub_hidden_avx2();

}  // namespace quvelora

#endif

#endif
