// Bulk transform with AVX2 (the lanes are in engine/avx2_lanes.h, the
// passes in engine/bulk_avx2_pass.h). The columns of every round key byte
// are collected once per call (byte shuffles of the XOR tables' rows).
// Nothing is written outside the caller's buffers and the fixed stack
// buffers below, which are wiped before returning.
#include "engine/bulk_avx2.h"

#if QUVELORA_X86_64

#include <cstring>

#include "engine/bulk_avx2_pass.h"
#include "quvelora/wipe.h"

namespace quvelora {
namespace {

using namespace avx2;

__attribute__((target("avx2"), noinline)) std::size_t run_all(
    const table_set& t, bulk_pass wide, bulk_pass narrow, const std::uint8_t* in, std::uint8_t* out,
    std::size_t count, const std::uint8_t* schedule, std::int32_t rounds) {
    if (count < kAvx2PadThreshold) return 0;
    key_column_set cols;
    collect_key_columns(t, schedule, rounds, cols);
    const column_keys keys{cols, rounds};
    pass_buffers buf;
    std::size_t done = 0;
    for (; count - done >= kAvx2WidePass; done += kAvx2WidePass)
        wide(t, in + 16 * done, out + 16 * done, keys, rounds, buf);
    for (; count - done >= kAvx2Lanes; done += kAvx2Lanes)
        narrow(t, in + 16 * done, out + 16 * done, keys, rounds, buf);
    const std::size_t rest = count - done;
    if (rest >= kAvx2PadThreshold) {
        std::uint8_t tail[kStateBytes] = {};
        std::memcpy(tail, in + 16 * done, 16 * rest);
        narrow(t, tail, tail, keys, rounds, buf);
        std::memcpy(out + 16 * done, tail, 16 * rest);
        secure_wipe(tail, sizeof tail);
        done = count;
    }
    secure_wipe(&buf, sizeof buf);
    secure_wipe(&cols, sizeof cols);
    return done;
}

// The compiler spills vector registers (blocks in the middle of a transpose,
// key columns) to stack slots of its own choosing, which no wipe in the code
// above can name. scrub_frames, called where run_all was, clears the stack
// that run_all and the passes below it used: their fixed buffers plus room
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
    const bool left = shift == row_shift::left;
    const std::size_t done =
        run_all(tables, left ? &bulk_pass_encrypt_wide : &bulk_pass_decrypt_wide,
                left ? &bulk_pass_encrypt_narrow : &bulk_pass_decrypt_narrow, in, out, count,
                schedule, rounds);
    if (done != 0) scrub_frames();
    return done;
}

}  // namespace quvelora

#endif
