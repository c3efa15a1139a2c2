// The hardened transform. Each pass fills a stack buffer with the caller's
// next blocks and decoys of fresh random bytes, shuffles the buffer's lanes
// through a Beneš network of random switches, runs the whole buffer through
// the ordinary bulk transform, shuffles back and copies out the caller's
// blocks. The switches are conditional swaps of whole blocks by masks, so no
// load or store address depends on where a block ends up, and each block's
// lane is uniform over the pass (the first half of the network alone flips
// every bit of a block's lane with probability one half).
#include "engine/hardened.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quvelora/wipe.h"

namespace quvelora {
namespace {

// switch_bit is switch bit `k` as 0 or 1.
inline unsigned switch_bit(const std::uint8_t* switches, std::size_t k) {
    return (switches[k >> 3] >> (k & 7)) & 1u;
}

#if defined(__SSE2__)
// run_stage runs the switches of one stage over blocks `distance` lanes
// apart: each pair is exchanged under a mask of all ones (switch set) or
// zeros, with the same loads and stores either way. The empty asm statement
// hides the mask's origin, so the compiler cannot turn a swap into a branch.
void run_stage(std::uint8_t* blocks, std::size_t lanes, std::size_t distance,
               const std::uint8_t* switches, std::size_t k) {
    for (std::size_t base = 0; base < lanes; base += 2 * distance) {
        for (std::size_t j = 0; j < distance; ++j, ++k) {
            int bit = -static_cast<int>(switch_bit(switches, k));
            __asm__("" : "+r"(bit));
            const __m128i mask = _mm_set1_epi32(bit);
            auto* a = reinterpret_cast<__m128i*>(blocks + 16 * (base + j));
            auto* b = reinterpret_cast<__m128i*>(blocks + 16 * (base + j + distance));
            const __m128i x = _mm_loadu_si128(a);
            const __m128i y = _mm_loadu_si128(b);
            const __m128i t = _mm_and_si128(_mm_xor_si128(x, y), mask);
            _mm_storeu_si128(a, _mm_xor_si128(x, t));
            _mm_storeu_si128(b, _mm_xor_si128(y, t));
        }
    }
}
#else
// The same without vector registers, on two 64-bit words per block.
void run_stage(std::uint8_t* blocks, std::size_t lanes, std::size_t distance,
               const std::uint8_t* switches, std::size_t k) {
    for (std::size_t base = 0; base < lanes; base += 2 * distance) {
        for (std::size_t j = 0; j < distance; ++j, ++k) {
            std::uint64_t mask = 0 - static_cast<std::uint64_t>(switch_bit(switches, k));
#if defined(__GNUC__) || defined(__clang__)
            __asm__("" : "+r"(mask));
#endif
            std::uint8_t* a = blocks + 16 * (base + j);
            std::uint8_t* b = blocks + 16 * (base + j + distance);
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
    }
}
#endif

// Stage s of the network of 2^log lanes pairs lanes at this distance: 1, 2,
// .., 2^(log - 1), then back down to 1.
constexpr std::size_t stage_distance(std::size_t log, std::size_t s) {
    return s < log ? std::size_t{1} << s : std::size_t{1} << (2 * log - 2 - s);
}

// The working memory of a pass.
struct hidden_buffers {
    std::uint8_t lanes[16 * kHiddenWideLanes];
    std::uint8_t draw[hidden_draw_bytes(kHiddenWideLanes, 0)];
};

// run_pass transforms `real` blocks from `in` to `out` in a pass of `lanes`.
bool run_pass(const table_set& tables, row_shift shift, const std::uint8_t* in, std::uint8_t* out,
              std::size_t real, std::size_t lanes, const std::uint8_t* schedule,
              std::int32_t rounds, engine_path path, random_source& source,
              lane_transform transform, hidden_buffers& buf) {
    if (!source.fill(buf.draw, hidden_draw_bytes(lanes, real))) return false;
    const std::size_t decoy_bytes = 16 * (lanes - real);
    const std::uint8_t* switches = buf.draw + decoy_bytes;
    std::memcpy(buf.lanes, in, 16 * real);
    std::memcpy(buf.lanes + 16 * real, buf.draw, decoy_bytes);
    shuffle_lanes(buf.lanes, lanes, switches, false);
    transform(tables, shift, buf.lanes, buf.lanes, lanes, schedule, rounds, path);
    shuffle_lanes(buf.lanes, lanes, switches, true);
    std::memcpy(out, buf.lanes, 16 * real);
    return true;
}

}  // namespace

void shuffle_lanes(std::uint8_t* blocks, std::size_t lanes, const std::uint8_t* switches,
                   bool inverse) {
    std::size_t log = 0;
    while ((std::size_t{1} << log) < lanes) ++log;
    const std::size_t stages = 2 * log - 1;
    const std::size_t per_stage = lanes / 2;
    for (std::size_t n = 0; n < stages; ++n) {
        const std::size_t s = inverse ? stages - 1 - n : n;
        run_stage(blocks, lanes, stage_distance(log, s), switches, s * per_stage);
    }
}

bool transform_blocks_hidden(const table_set& tables, row_shift shift, const std::uint8_t* in,
                             std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                             std::int32_t rounds, engine_path path, random_source& source,
                             lane_transform transform) {
    hidden_buffers buf;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < count) {
        const std::size_t rest = count - done;
        std::size_t lanes = kHiddenScalarLanes;
        std::size_t real = rest < kHiddenScalarReal ? rest : kHiddenScalarReal;
        if (path == engine_path::avx2) {
            if (rest <= kHiddenNarrowReal) {
                lanes = kHiddenNarrowLanes;
                real = rest;
            } else {
                lanes = kHiddenWideLanes;
                real = rest < kHiddenWideReal ? rest : kHiddenWideReal;
            }
        }
        ok = run_pass(tables, shift, in + 16 * done, out + 16 * done, real, lanes, schedule, rounds,
                      path, source, transform, buf);
        done += real;
    }
    secure_wipe(&buf, sizeof buf);
    return ok;
}

}  // namespace quvelora
