// The body of the bulk AVX2 transform for one row shift: the passes over a
// call's blocks, with the key columns collected once. It is a large body of
// unrolled vector code, so each direction's is instantiated in a
// translation unit of its own (bulk_avx2_encrypt.cpp, bulk_avx2_decrypt.cpp),
// which lets a build compile them side by side; only those two include it.
#ifndef QUVELORA_ENGINE_BULK_AVX2_RUN_H
#define QUVELORA_ENGINE_BULK_AVX2_RUN_H

#include "engine/bulk_avx2.h"

#if QUVELORA_X86_64

#include <cstring>

#include "engine/avx2_lanes.h"
#include "quvelora/wipe.h"

// Internal to each including translation unit, so that the compiler sees
// each pass called from one place only and inlines it, as it must for speed
// (a call per pass ran ECB at 0.95 of the speed).
namespace quvelora {
namespace {

// column_keys XORs with the key columns collected for the call; the pass
// keeps its state and contributions as they are.
struct column_keys : avx2::plain_memory {
    const avx2::key_column_set& cols;
    std::int32_t rounds;

    QV_AVX2 __m256i round_xor(__m256i a, std::int32_t i, int p) const {
        return avx2::xor_lanes(a, cols.bytes[i][p]);
    }
    QV_AVX2 __m256i final_xor(__m256i a, int p) const {
        return avx2::xor_lanes(a, cols.bytes[rounds][p]);
    }
};

// bulk_avx2_run is transform_blocks_avx2 for row shift step `Step`, without
// the scrub of the stack that the caller does after it.
template <int Step>
__attribute__((target("avx2"), noinline)) std::size_t bulk_avx2_run(
    const table_set& t, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
    const std::uint8_t* schedule, std::int32_t rounds) {
    using namespace avx2;
    if (count < kAvx2PadThreshold) return 0;
    key_column_set cols;
    collect_key_columns(t, schedule, rounds, cols);
    const column_keys keys{{}, cols, rounds};
    pass_buffers buf;
    std::size_t done = 0;
    for (; count - done >= kAvx2WidePass; done += kAvx2WidePass)
        run_pass<Step, kMaxGroups>(t, in + 16 * done, out + 16 * done, keys, rounds, buf);
    for (; count - done >= kAvx2Lanes; done += kAvx2Lanes)
        run_pass<Step, 1>(t, in + 16 * done, out + 16 * done, keys, rounds, buf);
    const std::size_t rest = count - done;
    if (rest >= kAvx2PadThreshold) {
        std::uint8_t tail[kStateBytes] = {};
        std::memcpy(tail, in + 16 * done, 16 * rest);
        run_pass<Step, 1>(t, tail, tail, keys, rounds, buf);
        std::memcpy(out + 16 * done, tail, 16 * rest);
        secure_wipe(tail, sizeof tail);
        done = count;
    }
    secure_wipe(&buf, sizeof buf);
    secure_wipe(&cols, sizeof cols);
    return done;
}

}  // namespace

// QUVELORA_DEFINE_BULK_AVX2(name, step) defines bulk_avx2_encrypt or
// bulk_avx2_decrypt (engine/bulk_avx2.h) as the body of row shift `step`.
#define QUVELORA_DEFINE_BULK_AVX2(name, step)                                                \
    std::size_t name(const table_set& t, const std::uint8_t* in, std::uint8_t* out,          \
                     std::size_t count, const std::uint8_t* schedule, std::int32_t rounds) { \
        return bulk_avx2_run<step>(t, in, out, count, schedule, rounds);                     \
    }

}  // namespace quvelora

#endif

#endif
