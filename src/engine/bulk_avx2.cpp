// Bulk transform with AVX2 (the lanes are in engine/avx2_lanes.h, each
// direction's passes in engine/bulk_avx2_run.h). The columns of every round
// key byte are collected once per call (byte shuffles of the XOR tables'
// rows). Nothing is written outside the caller's buffers and the fixed stack
// buffers there, which are wiped before returning.
#include "engine/bulk_avx2.h"

#if QUVELORA_X86_64

#include "engine/avx2_lanes.h"
#include "quvelora/wipe.h"

namespace quvelora {
namespace {

using namespace avx2;

// The compiler spills vector registers (blocks in the middle of a transpose,
// key columns) to stack slots of its own choosing, which no wipe in the code
// there can name. scrub_frames, called where bulk_avx2_run was, clears the
// stack that it and the passes below it used: their fixed buffers plus room
// for their frames and spill areas.
constexpr std::size_t kScrubBytes =
    sizeof(key_column_set) + sizeof(pass_buffers) + kStateBytes + 4096;

__attribute__((noinline)) void scrub_frames() {
    std::uint8_t frames[kScrubBytes];
    secure_wipe(frames, sizeof frames);
}

}  // namespace

std::size_t transform_blocks_avx2(const table_set& tables, row_shift shift, const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t count,
                                  const std::uint8_t* schedule, std::int32_t rounds) {
    const std::size_t done = shift == row_shift::left
                                 ? bulk_avx2_encrypt(tables, in, out, count, schedule, rounds)
                                 : bulk_avx2_decrypt(tables, in, out, count, schedule, rounds);
    if (done != 0) scrub_frames();
    return done;
}

}  // namespace quvelora

#endif
