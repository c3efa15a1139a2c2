// The bulk transform for CPUs with AVX-512 F, BW and VBMI: 64 independent
// blocks at a time, one 64-byte register per state position (the lanes are
// in engine/avx512_lanes.h).
#ifndef QUVELORA_ENGINE_BULK_AVX512_H
#define QUVELORA_ENGINE_BULK_AVX512_H

#include <cstddef>
#include <cstdint>

#include "quvelora/cpu.h"
#include "quvelora/table_layout.h"
#include "tables/vbmi_layout.h"

namespace quvelora {

// Blocks in one register of the AVX-512 transform. A call of exactly
// kAvx512Lanes blocks is one pass.
inline constexpr std::size_t kAvx512Lanes = 64;

// A remainder of at least this many blocks is padded to a full pass: one
// pass costs less than two blocks on the single-block rounds.
inline constexpr std::size_t kAvx512PadThreshold = 2;

#if QUVELORA_X86_64
// transform_blocks_avx512 transforms a leading run of the `count` blocks
// through `tables` and their derived `layout`, with row shift `shift`, and
// returns how many it did; the caller transforms the rest one at a time.
// `in` == `out` is allowed, other overlaps are not. Only to be called when
// cpu_has_avx512vbmi() holds; the stack it used is wiped before it returns.
std::size_t transform_blocks_avx512(const table_set& tables, const vbmi_layout& layout,
                                    row_shift shift, const std::uint8_t* in, std::uint8_t* out,
                                    std::size_t count, const std::uint8_t* schedule,
                                    std::int32_t rounds);
#endif

}  // namespace quvelora

#endif
