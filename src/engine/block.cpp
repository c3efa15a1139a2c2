// The single-block transform that serial CBC encryption and short buffers
// run. It performs the same lookups as the step-by-step engine, unrolled over
// compile-time positions: the row shift becomes part of the indexing, packed
// nibbles are read without a branch, and no step is a function call.
//
// Two builds of the same rounds exist: a portable one for any x86-64 (or
// other) CPU, and on x86-64 one compiled for BMI2, where a shift by a
// register or a shift into a fresh register is one instruction. The nibble
// selection of every packed read is such a shift, so the BMI2 build runs
// markedly fewer instructions per lookup. transform_block picks it per call
// from the CPU's feature bits.
#include "engine/block.h"
#include "engine/bulk_avx2.h"
#include "engine/unroll.h"
#include "quvelora/wipe.h"

#include <cstring>

#if QUVELORA_HAVE_BMI2_PATH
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

#if QUVELORA_HAVE_BMI2_PATH
#define QUVELORA_ROUNDS_TARGET __attribute__((target("bmi,bmi2")))
#define QUVELORA_ROUNDS_FN QUVELORA_ROUNDS_TARGET __attribute__((always_inline)) inline
namespace bmi2 {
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
}  // namespace bmi2
#undef QUVELORA_ROUNDS_FN
#undef QUVELORA_ROUNDS_TARGET
#endif

block_path detected_block_path() {
#if QUVELORA_HAVE_BMI2_PATH
    if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) return block_path::bmi2;
#endif
    return block_path::portable;
}

void transform_block_on(block_path path, const table_set& tables, row_shift shift,
                        const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                        std::uint8_t* out) {
#if QUVELORA_HAVE_BMI2_PATH
    if (path == block_path::bmi2) {
        if (shift == row_shift::left) {
            bmi2::transform<kEncryptShiftStep>(tables, in, schedule, rounds, out);
        } else {
            bmi2::transform<kDecryptShiftStep>(tables, in, schedule, rounds, out);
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
