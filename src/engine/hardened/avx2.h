// The AVX2 pass of the hardened transform: the bulk transform's rounds, with
// every value that goes to memory under a mask. The blocks come and go under
// their lane masks; the state and the contributions are stored under masks
// drawn per call; every round's T-box lookups read the call's copy of the
// T-box, whose indexes and entries are under masks of their own, so that no
// address or value of a load or store follows the data. Passes of 32 and 64
// lanes are the bulk transform's groups; a pass of 16 lanes carries two
// positions per vector, which halves the work of a short call. The XOR
// tables with rows and columns exchanged and the paired fold tables are the
// table set's hardened layout, constant data; what a call derives from its
// round keys and its masks, and the state of its passes, is kept in a
// hardened_avx2_call on the caller's stack.
#ifndef QUVELORA_ENGINE_HARDENED_AVX2_H
#define QUVELORA_ENGINE_HARDENED_AVX2_H

#include "engine/bulk_avx2.h"

#if QUVELORA_X86_64

#include <cstddef>
#include <cstdint>

#include "engine/avx2_lanes.h"
#include "engine/paths.h"
#include "tables/tables.h"

namespace quvelora {

// kHardenedAvx2Groups is the most groups of kAvx2Lanes blocks in one
// hardened pass.
inline constexpr int kHardenedAvx2Groups = 2;
using hardened_pass_buffers = avx2::pass_buffers_of<kHardenedAvx2Groups>;

// hardened_avx2_masks are the masks of one hardened call, fresh random bytes
// that the caller draws for every call (hardened_mask_bytes of them, in the
// order of the members; a call of 16-lane passes only leaves the last eight
// state masks out): whatever a pass stores, it stores under them, and no
// mask is stored next to the value it masks.
//  - index[p] is XORed into every T-box index of position p; the call's copy
//    of the T-box is permuted to match, so that a lookup's address is the
//    index under the mask.
//  - entry[p] is XORed into every entry of that copy.
//  - contribution[k] masks contribution vector k, state[v] state vector v
//    (of each group, in both buffers): per byte of each vector.
struct hardened_avx2_masks {
    std::uint8_t index[16];
    std::uint8_t entry[16][4];
    std::uint8_t contribution[16][avx2::kLanes];
    std::uint8_t state[16][avx2::kLanes];
};

// hardened_avx2_call is the working memory of one hardened call: the masks;
// the final XOR's key columns, which come from the last round key; the state
// of a pass, with the transpose of its lane masks; all of which the caller
// wipes (kHardenedAvx2Secret bytes from the start); and the call's copy of
// the T-box (entry x of position p is the table's entry x ^ index[p], XORed
// with entry[p]), which holds neither key nor data, only the table under
// masks that mean nothing once the call's state is gone, and is not wiped.
struct hardened_avx2_call {
    hardened_avx2_masks masks;
    // The masks as the 16-lane pass uses them, which carries positions
    // 4 j + h and 4 j + h + 2 in one vector: the index masks of both, and
    // for contribution vector 4 m + j of column pair h its mask XOR the entry
    // masks' byte m of both, which it replaces.
    std::uint8_t pair_index[4][2][avx2::kLanes];
    std::uint8_t pair_remask[4][2][4][avx2::kLanes];
    std::uint8_t final_columns[16][2][avx2::kColumnBytes];
    std::uint8_t lane_columns[kHardenedAvx2Groups][16][avx2::kLanes];
    hardened_pass_buffers buffers;
    std::uint8_t tbox[16][1024];
};

inline constexpr std::size_t kHardenedAvx2Secret = offsetof(hardened_avx2_call, tbox);

// prepare_hardened_avx2 fills the rest of `call` from `tables`, the last of
// the `rounds` + 1 round keys at `schedule` and the masks, which the caller
// has drawn into `call.masks` (hardened_mask_bytes random bytes from the
// start, in place, so that they are never copied).
void prepare_hardened_avx2(const table_set& tables, const std::uint8_t* schedule,
                           std::int32_t rounds, hardened_avx2_call& call);

// wipe_hardened_avx2 clears what a call's passes wrote into `call` that
// derives from keys, data or masks: everything before `tbox`, or, for a
// call whose passes were all of kHardenedHalfLanes (`pairs_only`), the
// parts of it that those passes use.
void wipe_hardened_avx2(hardened_avx2_call& call, bool pairs_only);

// run_hardened_avx2 transforms the `lanes` blocks at `blocks` in place, where
// `lanes` is kAvx2Lanes / 2, kAvx2Lanes or 2 kAvx2Lanes, through `tables`
// and their hardened layout `layout`, with `call` prepared for the same tables
// and schedule. The blocks arrive and leave XORed with the `lanes` 16-byte
// lane masks at `lane_masks`: block i is the bytes at `blocks` + 16 i XOR
// those at `lane_masks` + 16 i, before and after.
void run_hardened_avx2(const table_set& tables, const hardened_layout& layout, row_shift shift,
                       const std::uint8_t* schedule, std::int32_t rounds, hardened_avx2_call& call,
                       std::uint8_t* blocks, const std::uint8_t* lane_masks, std::size_t lanes);

// shuffle_lanes_avx2 is shuffle_lanes (engine/hardened/passes.h) for the
// `lanes` blocks at `blocks` and the blocks at `also` alike, two switches
// at a time: the same moves, the same switch bits, every block read and
// written whichever way its switch is set. `lanes` is a power of two, at
// least 4.
void shuffle_lanes_avx2(std::uint8_t* blocks, std::uint8_t* also, std::size_t lanes,
                        const std::uint8_t* switches, bool inverse);

// exchange_first_avx2 is exchange_first (engine/hardened/passes.h) for the
// `lanes` blocks at `blocks` and the blocks at `also` alike, in registers:
// each buffer is read and written once, two lanes to a vector, where the
// masked swaps of lane 0 wait on their own stores. `lanes` is even.
void exchange_first_avx2(std::uint8_t* blocks, std::uint8_t* also, std::size_t lanes,
                         std::size_t lane);

// scrub_hardened_avx2 clears the stack below its caller that the two
// functions above used for their frames and the vector registers they
// spilled; the caller calls it once, after its last pass.
void scrub_hardened_avx2();

}  // namespace quvelora

#endif

#endif
