// The hardened transform. Each pass fills a stack buffer with the caller's
// next blocks and decoys of fresh random bytes, moves the lanes at random
// (one block: an exchange with a random lane; more: a Beneš network of
// random switches), runs the whole buffer through the hardened AVX2 pass
// (or, without AVX2, the single-block transform), moves the lanes back and
// copies out the caller's blocks. Every lane is kept under a lane mask of
// its own, moved along with it, so that no value in the buffer shows the
// block or where it went. The moves are conditional swaps of whole
// blocks by masks, so no load or store address depends on where a block
// ends up, and each block's lane is uniform over the pass (the first half
// of the network alone flips every bit of a block's lane with probability
// one half).
#include "engine/hardened/passes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/hardened/avx2.h"
#include "quvelora/wipe.h"

namespace quvelora {
namespace {

// switch_bit is switch bit `k` as 0 or 1.
inline unsigned switch_bit(const std::uint8_t* switches, std::size_t k) {
    return (switches[k >> 3] >> (k & 7)) & 1u;
}

#if defined(__SSE2__)
// swap_mask is a switch bit as a mask of all ones or zeros. The empty asm
// statement hides the mask's origin, so the compiler cannot turn a swap
// into a branch.
inline __m128i swap_mask(unsigned bit) {
    int m = -static_cast<int>(bit);
    __asm__("" : "+r"(m));
    return _mm_set1_epi32(m);
}

// masked_swap exchanges the blocks at `a` and `b` where `mask` is set, with
// the same loads and stores either way.
inline void masked_swap(std::uint8_t* a, std::uint8_t* b, __m128i mask) {
    auto* pa = reinterpret_cast<__m128i*>(a);
    auto* pb = reinterpret_cast<__m128i*>(b);
    const __m128i x = _mm_loadu_si128(pa);
    const __m128i y = _mm_loadu_si128(pb);
    const __m128i t = _mm_and_si128(_mm_xor_si128(x, y), mask);
    _mm_storeu_si128(pa, _mm_xor_si128(x, t));
    _mm_storeu_si128(pb, _mm_xor_si128(y, t));
}
#else
// The same without vector registers, on two 64-bit words per block.
inline std::uint64_t swap_mask(unsigned bit) {
    std::uint64_t mask = 0 - static_cast<std::uint64_t>(bit);
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(mask));
#endif
    return mask;
}

inline void masked_swap(std::uint8_t* a, std::uint8_t* b, std::uint64_t mask) {
    std::uint64_t x[2];
    std::uint64_t y[2];
    std::memcpy(x, a, 16);
    std::memcpy(y, b, 16);
    for (int w = 0; w < 2; ++w) {
        const std::uint64_t t = (x[w] ^ y[w]) & mask;
        x[w] ^= t;
        y[w] ^= t;
    }
    std::memcpy(a, x, 16);
    std::memcpy(b, y, 16);
}
#endif

// swap_lanes exchanges lanes `i` and `j` of `blocks`, and of `also` when it
// is given, when `bit` is 1.
inline void swap_lanes(std::uint8_t* blocks, std::uint8_t* also, std::size_t i, std::size_t j,
                       unsigned bit) {
    const auto mask = swap_mask(bit);
    masked_swap(blocks + 16 * i, blocks + 16 * j, mask);
    if (also != nullptr) masked_swap(also + 16 * i, also + 16 * j, mask);
}

// run_stage runs the switches of one stage over blocks `distance` lanes
// apart, from switch bit `k` on.
void run_stage(std::uint8_t* blocks, std::uint8_t* also, std::size_t lanes, std::size_t distance,
               const std::uint8_t* switches, std::size_t k) {
    for (std::size_t base = 0; base < lanes; base += 2 * distance) {
        for (std::size_t j = 0; j < distance; ++j, ++k)
            swap_lanes(blocks, also, base + j, base + j + distance, switch_bit(switches, k));
    }
}

// Stage s of the network of 2^log lanes pairs lanes at this distance: 1, 2,
// .., 2^(log - 1), then back down to 1.
constexpr std::size_t stage_distance(std::size_t log, std::size_t s) {
    return s < log ? std::size_t{1} << s : std::size_t{1} << (2 * log - 2 - s);
}

// The working memory of a pass: the lanes under their masks, the masks, and
// the pass's draw.
struct lane_buffers {
    std::uint8_t lanes[16 * kHardenedWideLanes];
    std::uint8_t masks[16 * kHardenedWideLanes];
    std::uint8_t draw[hardened_draw_bytes(kHardenedWideLanes, 0)];
};

// wipe_lane_buffers clears what passes of at most `lanes` lanes wrote into
// `buf`: their lanes, masks and draws.
void wipe_lane_buffers(lane_buffers& buf, std::size_t lanes) {
    secure_wipe(buf.lanes, 16 * lanes);
    secure_wipe(buf.masks, 16 * lanes);
    secure_wipe(buf.draw, hardened_draw_bytes(lanes, 0));
}

// xor_blocks writes `count` 16-byte blocks of `a` XOR `b` (and XOR the 16
// bytes at `chain`, when given, into the first) to `out`, 16 bytes at a
// time in registers: a block of the caller's meets memory only under its
// mask.
void xor_blocks(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::size_t count,
                const std::uint8_t* chain = nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t x[2];
        std::uint64_t y[2];
        std::memcpy(x, a + 16 * i, 16);
        std::memcpy(y, b + 16 * i, 16);
        x[0] ^= y[0];
        x[1] ^= y[1];
        if (chain != nullptr && i == 0) {
            std::memcpy(y, chain, 16);
            x[0] ^= y[0];
            x[1] ^= y[1];
        }
        std::memcpy(out + 16 * i, x, 16);
    }
}

// pass_kernel runs a pass's full buffer of lanes: what the AVX2 path
// prepared for the call, or nothing on the single-block path.
struct pass_kernel {
    const table_set& tables;
    const hardened_layout& layout;
    row_shift shift;
    const std::uint8_t* schedule;
    std::int32_t rounds;
    bulk_path path;
#if QUVELORA_X86_64
    hardened_avx2_call* avx2;
#endif

    // run transforms the `count` lanes at `lanes`, each under its mask at
    // `masks`. The single-block transform takes its blocks in the clear, so
    // on that path they are unmasked around it.
    void run(std::uint8_t* lanes, const std::uint8_t* masks, std::size_t count) const {
#if QUVELORA_X86_64
        if (path == bulk_path::avx2) {
            run_hardened_avx2(tables, layout, shift, schedule, rounds, *avx2, lanes, masks, count);
            return;
        }
#endif
        xor_blocks(lanes, lanes, masks, count);
        transform_blocks(tables, shift, lanes, lanes, count, schedule, rounds, path);
        xor_blocks(lanes, lanes, masks, count);
    }
};

// move_lanes puts the lanes of a pass, and their masks with them, where
// `choice` says, or back with `inverse`; on `path`.
void move_lanes(lane_buffers& buf, std::size_t real, std::size_t lanes, const std::uint8_t* choice,
                bool inverse, bulk_path path) {
    // One block needs only a lane, not a permutation: an exchange with lane
    // 0 instead of the network's (2 log2(lanes) - 1) lanes / 2 switches.
    if (real == 1) {
        const std::size_t lane = choice[0] & (lanes - 1);
#if QUVELORA_X86_64
        if (path == bulk_path::avx2) {
            exchange_first_avx2(buf.lanes, buf.masks, lanes, lane);
            return;
        }
#endif
        exchange_first(buf.lanes, lanes, lane, buf.masks);
        return;
    }
#if QUVELORA_X86_64
    if (path == bulk_path::avx2) {
        shuffle_lanes_avx2(buf.lanes, buf.masks, lanes, choice, inverse);
        return;
    }
#else
    (void)path;
#endif
    shuffle_lanes(buf.lanes, lanes, choice, inverse, buf.masks);
}

// show_lanes hands the lanes, unmasked, to `observe`; out of line, so that
// its buffer takes no stack when no one observes.
__attribute__((noinline)) void show_lanes(const lane_buffers& buf, std::size_t lanes,
                                          lane_observer observe) {
    std::uint8_t clear[sizeof buf.lanes];
    xor_blocks(clear, buf.lanes, buf.masks, lanes);
    observe(clear, lanes);
    secure_wipe(clear, sizeof clear);
}

// run_pass transforms `real` blocks from `in` to `out` in a pass of `lanes`;
// with `chain`, a single block is XORed with the 16 bytes there first.
bool run_pass(const pass_kernel& kernel, const std::uint8_t* in, std::uint8_t* out,
              std::size_t real, std::size_t lanes, random_source& source, lane_observer observe,
              lane_buffers& buf, const std::uint8_t* chain = nullptr) {
    if (!source.fill(buf.draw, hardened_draw_bytes(lanes, real))) return false;
    const std::size_t decoy_bytes = 16 * (lanes - real);
    const std::uint8_t* choice = buf.draw + decoy_bytes;
    std::memcpy(buf.masks, choice + hardened_choice_bytes(lanes, real), 16 * lanes);
    xor_blocks(buf.lanes, in, buf.masks, real, chain);
    std::memcpy(buf.lanes + 16 * real, buf.draw, decoy_bytes);
    move_lanes(buf, real, lanes, choice, false, kernel.path);
    if (observe != nullptr) show_lanes(buf, lanes, observe);
    kernel.run(buf.lanes, buf.masks, lanes);
    move_lanes(buf, real, lanes, choice, true, kernel.path);
    xor_blocks(out, buf.lanes, buf.masks, real);
    return true;
}

// pass_shape is the lanes of the next pass, and how many of them carry the
// caller's blocks, when `rest` blocks are left.
struct pass_shape {
    std::size_t lanes;
    std::size_t real;
};

pass_shape next_pass(std::size_t rest, bulk_path path) {
    if (path != bulk_path::avx2)
        return {kHardenedScalarLanes, rest < kHardenedScalarReal ? rest : kHardenedScalarReal};
    if (rest <= kHardenedHalfReal) return {kHardenedHalfLanes, rest};
    if (rest <= kHardenedNarrowReal) return {kHardenedNarrowLanes, rest};
    return {kHardenedWideLanes, rest < kHardenedWideReal ? rest : kHardenedWideReal};
}

// hardened_call runs `body` with the pass kernel of one call and the buffers
// of its passes, then wipes both and, after AVX2 passes, the stack they
// used. On the AVX2 path the call first draws its masks from `source`, fewer
// when its passes are `pairs_only`. It returns what `body` returns, or false
// when that draw fails.
template <class Body>
bool hardened_call(const table_set& tables, const hardened_layout& layout, row_shift shift,
                   const std::uint8_t* schedule, std::int32_t rounds, bulk_path path,
                   random_source& source, bool pairs_only, const Body& body) {
#if QUVELORA_X86_64
    hardened_avx2_call avx2;
    if (path == bulk_path::avx2) {
        if (!source.fill(reinterpret_cast<std::uint8_t*>(&avx2.masks),
                         hardened_mask_bytes(pairs_only))) {
            secure_wipe(&avx2.masks, sizeof avx2.masks);
            return false;
        }
        prepare_hardened_avx2(tables, schedule, rounds, avx2);
    }
    const pass_kernel kernel{tables, layout, shift, schedule, rounds, path, &avx2};
#else
    (void)source;
    (void)pairs_only;
    const pass_kernel kernel{tables, layout, shift, schedule, rounds, path};
#endif
    lane_buffers buf;
    const bool ok = body(kernel, buf);
    wipe_lane_buffers(buf, pairs_only ? kHardenedHalfLanes : kHardenedWideLanes);
#if QUVELORA_X86_64
    if (path == bulk_path::avx2) {
        wipe_hardened_avx2(avx2, pairs_only);
        scrub_hardened_avx2();
    }
#endif
    return ok;
}

}  // namespace

void exchange_first(std::uint8_t* blocks, std::size_t lanes, std::size_t lane, std::uint8_t* also) {
    for (std::size_t i = 1; i < lanes; ++i) {
        // 1 exactly when i == lane, without a comparison the compiler could
        // branch on.
        const auto bit = static_cast<unsigned>((static_cast<std::uint64_t>(i ^ lane) - 1) >> 63);
        swap_lanes(blocks, also, 0, i, bit);
    }
}

void shuffle_lanes(std::uint8_t* blocks, std::size_t lanes, const std::uint8_t* switches,
                   bool inverse, std::uint8_t* also) {
    std::size_t log = 0;
    while ((std::size_t{1} << log) < lanes) ++log;
    const std::size_t stages = 2 * log - 1;
    const std::size_t per_stage = lanes / 2;
    for (std::size_t n = 0; n < stages; ++n) {
        const std::size_t s = inverse ? stages - 1 - n : n;
        run_stage(blocks, also, lanes, stage_distance(log, s), switches, s * per_stage);
    }
}

bool transform_blocks_hardened(const table_set& tables, const hardened_layout& layout,
                               row_shift shift, const std::uint8_t* in, std::uint8_t* out,
                               std::size_t count, const std::uint8_t* schedule, std::int32_t rounds,
                               bulk_path path, random_source& source, lane_observer observe) {
    if (count == 0) return true;
    return hardened_call(tables, layout, shift, schedule, rounds, path, source,
                         count <= kHardenedHalfReal,
                         [&](const pass_kernel& kernel, lane_buffers& buf) {
                             for (std::size_t done = 0; done < count;) {
                                 const pass_shape pass = next_pass(count - done, path);
                                 if (!run_pass(kernel, in + 16 * done, out + 16 * done, pass.real,
                                               pass.lanes, source, observe, buf))
                                     return false;
                                 done += pass.real;
                             }
                             return true;
                         });
}

bool chain_blocks_hardened(const table_set& tables, const hardened_layout& layout, row_shift shift,
                           const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                           const std::uint8_t* iv, const std::uint8_t* schedule,
                           std::int32_t rounds, bulk_path path, random_source& source,
                           lane_observer observe) {
    if (count == 0) return true;
    const pass_shape pass = next_pass(1, path);
    return hardened_call(tables, layout, shift, schedule, rounds, path, source, true,
                         [&](const pass_kernel& kernel, lane_buffers& buf) {
                             const std::uint8_t* chain = iv;
                             for (std::size_t i = 0; i < count; ++i) {
                                 if (!run_pass(kernel, in + 16 * i, out + 16 * i, 1, pass.lanes,
                                               source, observe, buf, chain))
                                     return false;
                                 chain = out + 16 * i;
                             }
                             return true;
                         });
}

}  // namespace quvelora
