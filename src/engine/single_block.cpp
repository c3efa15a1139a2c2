// The single-block rounds that CBC encryption, short buffers and the
// remainder of a bulk transform run. It performs the same lookups as the step-by-step engine,
// unrolled over compile-time positions: the row shift becomes part of the indexing, packed nibbles
// are read without a branch, and no step is a function call.
//
// Two builds of the rounds exist: a portable one for any CPU, and on x86-64
// one for CPUs with BMI1. The latter splits what the fold needs from all 64
// contribution bytes of a pass at once with SSE2, so that a packed read is
// an OR with a ready-made index part, one load and one bit-field extraction
// (BMI1's bextr) that picks the nibble; it runs about 40 % fewer
// instructions per block, with fewer loads. rounds_on hands out either
// build; the caller picks one per call from the CPU's feature bits.
//
// Each build reads the fold either from the single-block layout's unpacked
// tables (tables/single_block_layout.h), where a read is an OR and a load,
// or, given no layout, from the packed tables: the default build passes its
// layout, the hardened build has none.
#include <cstring>
#include <type_traits>

#include "engine/paths.h"
#include "engine/unroll.h"
#include "quvelora/wipe.h"

#if QUVELORA_X86_64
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
#include "engine/single_block_rounds.h"
#undef QUVELORA_ROUNDS_BMI

template <int Step>
void rounds(const table_set& t, const single_block_layout* layout, const std::uint8_t* in,
            const std::uint8_t* schedule, std::int32_t count, std::uint8_t* out) {
    if (layout != nullptr)
        serial_rounds<Step, true>(t, layout->fold_nibbles[0], in, schedule, count, out);
    else
        serial_rounds<Step, false>(t, nullptr, in, schedule, count, out);
}
}  // namespace
}  // namespace portable
#undef QUVELORA_ROUNDS_FN

#if QUVELORA_X86_64
#define QUVELORA_ROUNDS_TARGET __attribute__((target("bmi")))
#define QUVELORA_ROUNDS_FN QUVELORA_ROUNDS_TARGET __attribute__((always_inline)) inline
namespace bmi {
namespace {
#define QUVELORA_ROUNDS_BMI 1
#include "engine/single_block_rounds.h"
#undef QUVELORA_ROUNDS_BMI

template <int Step>
QUVELORA_ROUNDS_TARGET void rounds(const table_set& t, const single_block_layout* layout,
                                   const std::uint8_t* in, const std::uint8_t* schedule,
                                   std::int32_t count, std::uint8_t* out) {
    if (layout != nullptr)
        serial_rounds<Step, true>(t, layout->fold_nibbles[0], in, schedule, count, out);
    else
        serial_rounds<Step, false>(t, nullptr, in, schedule, count, out);
}
}  // namespace
}  // namespace bmi
#undef QUVELORA_ROUNDS_FN
#undef QUVELORA_ROUNDS_TARGET
#endif

block_rounds rounds_on(block_path path, row_shift shift) {
#if QUVELORA_X86_64
    if (path == block_path::bmi)
        return shift == row_shift::left ? &bmi::rounds<kEncryptShiftStep>
                                        : &bmi::rounds<kDecryptShiftStep>;
#else
    (void)path;
#endif
    return shift == row_shift::left ? &portable::rounds<kEncryptShiftStep>
                                    : &portable::rounds<kDecryptShiftStep>;
}

}  // namespace quvelora
