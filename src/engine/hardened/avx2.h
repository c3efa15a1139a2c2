// The AVX2 pass of the hardened transform. Its first round, where every
// T-box index is one input byte XOR one key byte, reads the T-box through
// shuffles of byte planes instead of loads indexed by the state, and its
// final substitution is shuffles as in the bulk transform; the rounds
// between read the T-box with plain loads, at indexes that each depend on
// four bytes of the previous round. Passes of 32 and 64 lanes are the bulk
// transform's groups; a pass of 16 lanes carries two positions per vector,
// which halves the work of a short call. The byte planes, the XOR tables
// with rows and columns exchanged and the paired fold tables are the table
// set's hardened layout, constant data; what a call derives from its round
// keys, and the state of its passes, is kept in a hardened_avx2_call on the
// caller's stack.
#ifndef QUVELORA_ENGINE_HARDENED_AVX2_H
#define QUVELORA_ENGINE_HARDENED_AVX2_H

#include "engine/bulk_avx2.h"

#if QUVELORA_X86_64

#include <cstddef>
#include <cstdint>

#include "engine/avx2_lanes.h"
#include "engine/paths.h"
#include "tables/tables.h"

namespace quvelora {

// hardened_avx2_call is the working memory of one hardened call, all of it
// derived from the key or the blocks, which the caller wipes: the final
// XOR's key columns, which come from the last round key, and the state of a
// pass.
struct hardened_avx2_call {
    std::uint8_t final_columns[16][2][avx2::kColumnBytes];
    avx2::pass_buffers buffers;
};

// prepare_hardened_avx2 fills `call` from `tables` and the last of the
// `rounds` + 1 round keys at `schedule`.
void prepare_hardened_avx2(const table_set& tables, const std::uint8_t* schedule,
                           std::int32_t rounds, hardened_avx2_call& call);

// run_hardened_avx2 transforms the `lanes` blocks at `blocks` in place, where
// `lanes` is kAvx2Lanes / 2, kAvx2Lanes or 2 kAvx2Lanes, through `tables`
// and their hardened layout `layout`, with `call` prepared for the same tables
// and schedule.
void run_hardened_avx2(const table_set& tables, const hardened_layout& layout, row_shift shift,
                       const std::uint8_t* schedule, std::int32_t rounds, hardened_avx2_call& call,
                       std::uint8_t* blocks, std::size_t lanes);

// scrub_hardened_avx2 clears the stack below its caller that the two
// functions above used for their frames and the vector registers they
// spilled; the caller calls it once, after its last pass.
void scrub_hardened_avx2();

}  // namespace quvelora

#endif

#endif
