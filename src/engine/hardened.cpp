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

#include "quvelora/wipe.h"

namespace quvelora {
namespace {

// swap_if exchanges the 16-byte blocks at `a` and `b` when `mask` is all
// ones and leaves them when it is zero, with the same loads and stores
// either way.
inline void swap_if(std::uint8_t* a, std::uint8_t* b, std::uint64_t mask) {
    std::uint64_t x[2];
    std::uint64_t y[2];
    std::memcpy(x, a, 16);
    std::memcpy(y, b, 16);
    const std::uint64_t t0 = (x[0] ^ y[0]) & mask;
    const std::uint64_t t1 = (x[1] ^ y[1]) & mask;
    x[0] ^= t0;
    x[1] ^= t1;
    y[0] ^= t0;
    y[1] ^= t1;
    std::memcpy(a, x, 16);
    std::memcpy(b, y, 16);
}

// switch_mask is all ones when switch bit `k` is set. The empty asm statement
// hides the mask's origin, so the compiler cannot turn the swap into a
// branch on it.
inline std::uint64_t switch_mask(const std::uint8_t* switches, std::size_t k) {
    std::uint64_t mask = 0 - static_cast<std::uint64_t>((switches[k >> 3] >> (k & 7)) & 1u);
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(mask));
#endif
    return mask;
}

// Stage s of the network of 2^log lanes pairs lanes at this distance: 1, 2,
// .., 2^(log - 1), then back down to 1.
constexpr std::size_t stage_distance(std::size_t log, std::size_t s) {
    return s < log ? std::size_t{1} << s : std::size_t{1} << (2 * log - 2 - s);
}

void run_stage(std::uint8_t* blocks, std::size_t lanes, std::size_t distance,
               const std::uint8_t* switches, std::size_t first_switch) {
    std::size_t k = first_switch;
    for (std::size_t i = 0; i < lanes; ++i) {
        if ((i & distance) != 0) continue;
        swap_if(blocks + 16 * i, blocks + 16 * (i + distance), switch_mask(switches, k));
        ++k;
    }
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
