// Bulk transform with AVX-512 VBMI (the lanes are in engine/avx512_lanes.h).
// The key columns are collected once per call. Nothing is written outside
// the caller's buffers and this unit's stack, which is wiped, with the
// vector registers the passes used, before returning. Compiled with the
// AVX-512 flags (src/CMakeLists.txt), so nothing here runs before the
// caller has checked the CPU.
#include "engine/bulk_avx512.h"

#if QUVELORA_X86_64

#include <cstring>

#include "engine/avx512_lanes.h"

namespace quvelora {
namespace {

using namespace avx512;

// wipe is secure_wipe (quvelora/wipe.h) of this unit's own: an inline
// function of another header, compiled here with the AVX-512 flags, could be
// the copy that the rest of the library links.
void wipe(void* p, std::size_t len) {
    std::memset(p, 0, len);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// bulk_avx512_run is transform_blocks_avx512 for row shift step `Step`,
// without the scrub of the stack that the caller does after it.
template <int Step>
__attribute__((noinline)) std::size_t bulk_avx512_run(const table_set& t, const vbmi_layout& layout,
                                                      const std::uint8_t* in, std::uint8_t* out,
                                                      std::size_t count,
                                                      const std::uint8_t* schedule,
                                                      std::int32_t rounds) {
    if (count < kAvx512PadThreshold) return 0;
    key_columns cols;
    collect_key_columns(t, schedule, rounds, cols);
    std::size_t done = 0;
    for (; count - done >= kAvx512Lanes; done += kAvx512Lanes)
        run_pass<Step>(t, layout, cols, rounds, in + 16 * done, out + 16 * done);
    const std::size_t rest = count - done;
    if (rest >= kAvx512PadThreshold) {
        std::uint8_t tail[16 * kAvx512Lanes] = {};
        std::memcpy(tail, in + 16 * done, 16 * rest);
        run_pass<Step>(t, layout, cols, rounds, tail, tail);
        std::memcpy(out + 16 * done, tail, 16 * rest);
        wipe(tail, sizeof tail);
        done = count;
    }
    wipe(&cols, sizeof cols);
    return done;
}

// The compiler spills registers (blocks in the middle of a transpose, state,
// key columns) to stack slots of its own choosing, which no wipe in the code
// can name. scrub_frames, called where bulk_avx512_run was, clears the stack
// that it used: its fixed buffers plus room for its frame and spill areas
// (GCC 12 made a frame of 14 KiB, the key columns and the tail included).
constexpr std::size_t kScrubBytes = sizeof(key_columns) + 16 * kAvx512Lanes + 8192;

__attribute__((noinline)) void scrub_frames() {
    std::uint8_t frames[kScrubBytes];
    wipe(frames, sizeof frames);
}

// clear_registers zeroes the vector registers that the passes used and that
// no function return clears: vzeroupper leaves ZMM16..31 whole and the low
// halves of ZMM0..15 as they were.
__attribute__((noinline)) void clear_registers() {
    __asm__ __volatile__(
        "vpxord %%zmm0, %%zmm0, %%zmm0\n\t"
        "vmovdqa64 %%zmm0, %%zmm1\n\tvmovdqa64 %%zmm0, %%zmm2\n\tvmovdqa64 %%zmm0, %%zmm3\n\t"
        "vmovdqa64 %%zmm0, %%zmm4\n\tvmovdqa64 %%zmm0, %%zmm5\n\tvmovdqa64 %%zmm0, %%zmm6\n\t"
        "vmovdqa64 %%zmm0, %%zmm7\n\tvmovdqa64 %%zmm0, %%zmm8\n\tvmovdqa64 %%zmm0, %%zmm9\n\t"
        "vmovdqa64 %%zmm0, %%zmm10\n\tvmovdqa64 %%zmm0, %%zmm11\n\tvmovdqa64 %%zmm0, %%zmm12\n\t"
        "vmovdqa64 %%zmm0, %%zmm13\n\tvmovdqa64 %%zmm0, %%zmm14\n\tvmovdqa64 %%zmm0, %%zmm15\n\t"
        "vmovdqa64 %%zmm0, %%zmm16\n\tvmovdqa64 %%zmm0, %%zmm17\n\tvmovdqa64 %%zmm0, %%zmm18\n\t"
        "vmovdqa64 %%zmm0, %%zmm19\n\tvmovdqa64 %%zmm0, %%zmm20\n\tvmovdqa64 %%zmm0, %%zmm21\n\t"
        "vmovdqa64 %%zmm0, %%zmm22\n\tvmovdqa64 %%zmm0, %%zmm23\n\tvmovdqa64 %%zmm0, %%zmm24\n\t"
        "vmovdqa64 %%zmm0, %%zmm25\n\tvmovdqa64 %%zmm0, %%zmm26\n\tvmovdqa64 %%zmm0, %%zmm27\n\t"
        "vmovdqa64 %%zmm0, %%zmm28\n\tvmovdqa64 %%zmm0, %%zmm29\n\tvmovdqa64 %%zmm0, %%zmm30\n\t"
        "vmovdqa64 %%zmm0, %%zmm31\n\tvzeroupper" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
              "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18",
              "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
              "xmm28", "xmm29", "xmm30", "xmm31");
}

}  // namespace

std::size_t transform_blocks_avx512(const table_set& tables, const vbmi_layout& layout,
                                    row_shift shift, const std::uint8_t* in, std::uint8_t* out,
                                    std::size_t count, const std::uint8_t* schedule,
                                    std::int32_t rounds) {
    const std::size_t done =
        shift == row_shift::left
            ? bulk_avx512_run<kEncryptShiftStep>(tables, layout, in, out, count, schedule, rounds)
            : bulk_avx512_run<kDecryptShiftStep>(tables, layout, in, out, count, schedule, rounds);
    if (done != 0) {
        scrub_frames();
        clear_registers();
    }
    return done;
}

}  // namespace quvelora

#endif
