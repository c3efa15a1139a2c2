// The single-block transform that serial CBC encryption and short buffers
// run. It performs the same lookups as the step-by-step engine, unrolled over
// compile-time positions: the row shift becomes part of the indexing, packed
// nibbles are read without a branch, and no step is a function call.
//
// Two builds of the rounds exist: a portable one for any CPU, and on x86-64
// one for CPUs with BMI1. The latter splits what the fold needs from all 64
// contribution bytes of a pass at once with SSE2, so that a packed read is
// an OR with a ready-made index part, one load and one bit-field extraction
// (BMI1's bextr) that picks the nibble; it runs about 40 % fewer
// instructions per block, with fewer loads. transform_block picks a build
// per call from the CPU's feature bits.
#include "engine/block.h"
#include "engine/bulk_avx2.h"
#include "engine/unroll.h"
#include "quvelora/wipe.h"

#include <cstring>

#if QUVELORA_HAVE_BMI_PATH
#include <emmintrin.h>
#endif

namespace quvelora {
namespace {

// dest_of is the position that the row shift with `step` moves the byte at
// `n` to: the inverse of source_of.
constexpr int dest_of(int n, int step) {
    return (n & ~3) | (((n & 3) - (n >> 2) * step) & 3);
}
static_assert([] {
    for (int n = 0; n < 16; ++n)
        if (source_of(dest_of(n, kEncryptShiftStep), kEncryptShiftStep) != n ||
            source_of(dest_of(n, kDecryptShiftStep), kDecryptShiftStep) != n)
            return false;
    return true;
}());

}  // namespace

#if defined(__GNUC__) || defined(__clang__)
#define QUVELORA_ROUNDS_FN __attribute__((always_inline)) inline
#else
#define QUVELORA_ROUNDS_FN inline
#endif

namespace portable {
namespace {
#define QUVELORA_ROUNDS_BMI 0
#include "engine/block_rounds.h"
#undef QUVELORA_ROUNDS_BMI

template <int Step>
void transform(const table_set& t, const std::uint8_t* in, const std::uint8_t* schedule,
               std::int32_t rounds, std::uint8_t* out) {
    serial_rounds<Step>(t, in, schedule, rounds, out);
}
}  // namespace
}  // namespace portable
#undef QUVELORA_ROUNDS_FN

#if QUVELORA_HAVE_BMI_PATH
#define QUVELORA_ROUNDS_TARGET __attribute__((target("bmi")))
#define QUVELORA_ROUNDS_FN QUVELORA_ROUNDS_TARGET __attribute__((always_inline)) inline
namespace bmi {
namespace {
#define QUVELORA_ROUNDS_BMI 1
#include "engine/block_rounds.h"
#undef QUVELORA_ROUNDS_BMI

template <int Step>
QUVELORA_ROUNDS_TARGET void transform(const table_set& t, const std::uint8_t* in,
                                      const std::uint8_t* schedule, std::int32_t rounds,
                                      std::uint8_t* out) {
    serial_rounds<Step>(t, in, schedule, rounds, out);
}
}  // namespace
}  // namespace bmi
#undef QUVELORA_ROUNDS_FN
#undef QUVELORA_ROUNDS_TARGET
#endif

block_path detected_block_path() {
#if QUVELORA_HAVE_BMI_PATH
    if (__builtin_cpu_supports("bmi")) return block_path::bmi;
#endif
    return block_path::portable;
}

void transform_block_on(block_path path, const table_set& tables, row_shift shift,
                        const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                        std::uint8_t* out) {
#if QUVELORA_HAVE_BMI_PATH
    if (path == block_path::bmi) {
        if (shift == row_shift::left) {
            bmi::transform<kEncryptShiftStep>(tables, in, schedule, rounds, out);
        } else {
            bmi::transform<kDecryptShiftStep>(tables, in, schedule, rounds, out);
        }
        return;
    }
#else
    (void)path;
#endif
    if (shift == row_shift::left) {
        portable::transform<kEncryptShiftStep>(tables, in, schedule, rounds, out);
    } else {
        portable::transform<kDecryptShiftStep>(tables, in, schedule, rounds, out);
    }
}

void transform_block(const table_set& tables, row_shift shift, const std::uint8_t* in,
                     const std::uint8_t* schedule, std::int32_t rounds, std::uint8_t* out) {
    transform_block_on(detected_block_path(), tables, shift, in, schedule, rounds, out);
}

engine_path detected_engine_path() {
#if QUVELORA_HAVE_AVX2_PATH
    if (__builtin_cpu_supports("avx2")) return engine_path::avx2;
#endif
    return engine_path::single_block;
}

void transform_blocks(const table_set& tables, row_shift shift, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                      std::int32_t rounds, engine_path path) {
    std::size_t done = 0;
#if QUVELORA_HAVE_AVX2_PATH
    if (path == engine_path::avx2)
        done = transform_blocks_avx2(tables, shift, in, out, count, schedule, rounds);
#else
    (void)path;
#endif
    const block_path serial = detected_block_path();
    for (std::size_t b = done; b < count; ++b)
        transform_block_on(serial, tables, shift, in + 16 * b, schedule, rounds, out + 16 * b);
}

}  // namespace quvelora
