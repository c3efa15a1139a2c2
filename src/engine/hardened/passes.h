// The hardened block transforms: every call's real blocks travel through the
// vector transform among decoy blocks, at lanes drawn per call from a
// random source, so that a lane of a trace holds a real block only some of
// the time, and never the same one from call to call. On the AVX2 path the
// passes read no table at an address that depends on a single input byte
// (engine/hardened/avx2.h).
#ifndef QUVELORA_ENGINE_HARDENED_PASSES_H
#define QUVELORA_ENGINE_HARDENED_PASSES_H

#include <cstddef>
#include <cstdint>

#include "engine/hardened/random_source.h"
#include "engine/paths.h"
#include "tables/tables.h"

namespace quvelora {

// A pass of the hardened transform runs `lanes` blocks at once: 64, 32 or
// 16 through the AVX2 pass, 8 one after the other on CPUs without AVX2. Of
// those, at most the listed number are the caller's blocks; the rest are
// fresh random decoys.
inline constexpr std::size_t kHardenedWideLanes = 64;
inline constexpr std::size_t kHardenedNarrowLanes = 32;
inline constexpr std::size_t kHardenedHalfLanes = 16;
inline constexpr std::size_t kHardenedScalarLanes = 8;
inline constexpr std::size_t kHardenedWideReal = 56;
inline constexpr std::size_t kHardenedNarrowReal = 28;
inline constexpr std::size_t kHardenedHalfReal = 14;
inline constexpr std::size_t kHardenedScalarReal = 6;

// hardened_switch_bytes is the number of switch bytes that shuffling `lanes`
// lanes takes: a Beneš network of 2 log2(lanes) - 1 stages with lanes / 2
// switches each, one bit per switch.
constexpr std::size_t hardened_switch_bytes(std::size_t lanes) {
    std::size_t log = 0;
    while ((std::size_t{1} << log) < lanes) ++log;
    return ((2 * log - 1) * (lanes / 2) + 7) / 8;
}

// hardened_choice_bytes is what a pass of `lanes` with `real` of the caller's
// blocks draws to place them: the switch bytes, or for a single block one
// byte, whose value modulo `lanes` is the block's lane.
constexpr std::size_t hardened_choice_bytes(std::size_t lanes, std::size_t real) {
    return real == 1 ? 1 : hardened_switch_bytes(lanes);
}

// A pass draws, in this order and in one fill of its random source, 16
// bytes for every decoy lane, its choice bytes, and 16 bytes of lane mask
// for every lane. A lane holds its block XORed with its lane mask wherever
// the block is in memory, from the copy out of `in` to the copy into `out`,
// and the masks move with the lanes; a decoy is the drawn bytes, which its
// mask turns into another random block.
constexpr std::size_t hardened_draw_bytes(std::size_t lanes, std::size_t real) {
    return 16 * (lanes - real) + hardened_choice_bytes(lanes, real) + 16 * lanes;
}

// hardened_mask_bytes is what a call on the AVX2 path draws, in a fill of
// its own before its first pass, for the masks under which its passes keep
// their state (engine/hardened/avx2.h): kHardenedMaskBytes, or, for a call
// whose passes are all of kHardenedHalfLanes (`pairs_only`), which keep
// their state in half as many vectors, kHardenedPairMaskBytes.
inline constexpr std::size_t kHardenedPairMaskBytes = 16 + 16 * 4 + 16 * 32 + 8 * 32;
inline constexpr std::size_t kHardenedMaskBytes = kHardenedPairMaskBytes + 8 * 32;

constexpr std::size_t hardened_mask_bytes(bool pairs_only) {
    return pairs_only ? kHardenedPairMaskBytes : kHardenedMaskBytes;
}

// hardened_call_draws is the number of fills a call on `path` makes before
// its first pass.
constexpr std::size_t hardened_call_draws(bulk_path path) {
    return path == bulk_path::avx2 ? 1 : 0;
}

// exchange_first swaps the 16-byte blocks in lanes 0 and `lane` of the
// `lanes` at `blocks` (nothing moves for lane 0): a masked swap of lane 0
// with every other lane, of which only one has its mask set, so that the
// addresses touched do not depend on `lane`. It undoes itself. With `also`,
// the blocks there make the same moves.
void exchange_first(std::uint8_t* blocks, std::size_t lanes, std::size_t lane,
                    std::uint8_t* also = nullptr);

// shuffle_lanes permutes the `lanes` 16-byte blocks at `blocks` (lanes a
// power of two, at least 2) through the network whose switch bits are
// `switches`; `inverse` runs the stages backwards and undoes the forward
// shuffle. Every switch reads and writes both of its blocks, whichever way
// it is set, so the addresses touched do not depend on the switches. With
// `also`, the blocks there make the same moves.
void shuffle_lanes(std::uint8_t* blocks, std::size_t lanes, const std::uint8_t* switches,
                   bool inverse, std::uint8_t* also = nullptr);

// lane_observer, when given, sees the lanes of every pass as they go into
// the transform, unmasked: a test's window on where the blocks went.
using lane_observer = void (*)(const std::uint8_t* lanes, std::size_t count);

// transform_blocks_hardened runs `count` independent blocks from `in` to `out`
// (`in` == `out` allowed, other overlaps not) through `tables`, whose hardened
// layout is `layout`, on `path`, each pass among decoys at lanes that
// `source` decides. Returns false when
// the source fails: the pass that asked for randomness has then written
// nothing, earlier passes have written their blocks (none, when the call's
// own fill failed), and the caller must not use `out`.
bool transform_blocks_hardened(const table_set& tables, const hardened_layout& layout,
                               row_shift shift, const std::uint8_t* in, std::uint8_t* out,
                               std::size_t count, const std::uint8_t* schedule, std::int32_t rounds,
                               bulk_path path, random_source& source,
                               lane_observer observe = nullptr);

// chain_blocks_hardened is transform_blocks_hardened for a chain of `count`
// blocks, as CBC encryption makes one: block i of `in`, XORed with output
// block i - 1 (with the 16 bytes at `iv` for the first), goes to block i of
// `out`, one block per pass. `in` == `out` is allowed, other overlaps are
// not. Returns false as transform_blocks_hardened does.
bool chain_blocks_hardened(const table_set& tables, const hardened_layout& layout, row_shift shift,
                           const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                           const std::uint8_t* iv, const std::uint8_t* schedule,
                           std::int32_t rounds, bulk_path path, random_source& source,
                           lane_observer observe = nullptr);

}  // namespace quvelora

#endif
