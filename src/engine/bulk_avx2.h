// The bulk transform for CPUs with AVX2: 32 independent blocks at a time,
// one vector per state position (the lanes are in engine/avx2_lanes.h).
#ifndef QUVELORA_ENGINE_BULK_AVX2_H
#define QUVELORA_ENGINE_BULK_AVX2_H

#include <cstddef>
#include <cstdint>

#include "quvelora/cpu.h"
#include "quvelora/table_layout.h"

namespace quvelora {

// Blocks in one vector of the AVX2 transform, and in its widest pass, which
// interleaves four groups of 32 blocks so that their independent lookups
// overlap. A call of exactly kAvx2Lanes blocks is one pass of one group.
inline constexpr std::size_t kAvx2Lanes = 32;
inline constexpr std::size_t kAvx2WidePass = 4 * kAvx2Lanes;

// A remainder of at least this many blocks is padded to a full pass; a
// shorter one is cheaper block by block.
inline constexpr std::size_t kAvx2PadThreshold = 8;

#if QUVELORA_X86_64
// transform_blocks_avx2 transforms a leading run of the `count` blocks and
// returns how many it did; the caller transforms the rest one at a time.
// Only to be called when the CPU supports AVX2.
std::size_t transform_blocks_avx2(const table_set& tables, row_shift shift, const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t count,
                                  const std::uint8_t* schedule, std::int32_t rounds);

// bulk_avx2_encrypt and bulk_avx2_decrypt are transform_blocks_avx2 for
// each row shift, without the scrub of the stack that it does after them;
// each is compiled on its own (engine/bulk_avx2_run.h).
std::size_t bulk_avx2_encrypt(const table_set& tables, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t count, const std::uint8_t* schedule, std::int32_t rounds);
std::size_t bulk_avx2_decrypt(const table_set& tables, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t count, const std::uint8_t* schedule, std::int32_t rounds);
#endif

}  // namespace quvelora

#endif
