// The hardened transform: the same bytes as the ordinary transform on every
// path, lanes and decoys that change from call to call, a lane shuffle that
// reaches every lane and undoes itself, and no output from a call whose
// random source fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/block.h"
#include "engine/hardened/aes_stream.h"
#include "engine/hardened/avx2.h"
#include "engine/hardened/passes.h"
#include "engine/hardened/random_source.h"
#include "engine/key_schedule.h"
#include "engine_cases.h"
#include "quvelora/blob_layout.h"
#include "quvelora/chacha.h"
#include "quvelora/cpu.h"
#include "support/reference_engine/reference_block.h"
#include "support/stack_scan.h"
#include "support/test_support.h"

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#endif

namespace {

using quvelora::bulk_path;
using quvelora::row_shift;
using quvelora::provision::direction;
using qvtest::bytes;

using qvtest::path_name;
using qvtest::paths_on_this_cpu;

std::size_t lanes_for_one_block(bulk_path p) {
    return p == bulk_path::avx2 ? quvelora::kHardenedHalfLanes : quvelora::kHardenedScalarLanes;
}

// A key for the library's own tables.
qvtest::keyed keyed_for(direction dir, std::size_t key_len, std::mt19937_64& rng) {
    return {quvelora::encrypt_tables,
            quvelora::decrypt_tables,
            qvtest::build_encodings(),
            dir,
            key_len,
            rng};
}

// The hardened layout of the library's tables that `k` uses.
const quvelora::hardened_layout& layout_of(const qvtest::keyed& k) {
    return k.shift == row_shift::left ? quvelora::tables::encrypt_hardened_layout
                                      : quvelora::tables::decrypt_hardened_layout;
}

// recording_source hands out the operating system's bytes and keeps a copy
// of every fill.
class recording_source final : public quvelora::random_source {
  public:
    bool fill(std::uint8_t* out, std::size_t len) noexcept override {
        if (!os_.fill(out, len)) return false;
        draws.emplace_back(out, out + len);
        return true;
    }
    std::vector<bytes> draws;

  private:
    quvelora::os_random os_;
};

// failing_source succeeds `good` times, then fails.
class failing_source final : public quvelora::random_source {
  public:
    explicit failing_source(int good) : good_(good) {}
    bool fill(std::uint8_t* out, std::size_t len) noexcept override {
        if (good_-- <= 0) return false;
        std::memset(out, 0x5A, len);
        return true;
    }

  private:
    int good_;
};

// lane_of_first follows the block that starts in lane 0 through the forward
// shuffle with `switches`.
std::size_t lane_of_first(std::size_t lanes, const std::uint8_t* switches) {
    bytes tagged(16 * lanes);
    for (std::size_t i = 0; i < lanes; ++i) tagged[16 * i] = static_cast<std::uint8_t>(i);
    quvelora::shuffle_lanes(tagged.data(), lanes, switches, false);
    for (std::size_t i = 0; i < lanes; ++i)
        if (tagged[16 * i] == 0) return i;
    return lanes;
}

// watched_lanes holds the lanes of every pass that watch_lanes saw, as the
// pass handed them to its transform.
std::vector<bytes> watched_lanes;

void watch_lanes(const std::uint8_t* lanes, std::size_t count) {
    watched_lanes.emplace_back(lanes, lanes + 16 * count);
}

// Block counts around every pass width and real-block limit.
std::vector<std::size_t> block_counts() {
    using namespace quvelora;
    return {0,
            1,
            2,
            kHardenedScalarReal - 1,
            kHardenedScalarReal,
            kHardenedScalarReal + 1,
            kHardenedScalarLanes,
            kHardenedHalfReal,
            kHardenedHalfReal + 1,
            kHardenedHalfLanes,
            kHardenedNarrowReal,
            kHardenedNarrowReal + 1,
            kHardenedNarrowLanes,
            kHardenedNarrowLanes + 1,
            kHardenedWideReal,
            kHardenedWideReal + 1,
            kHardenedWideLanes,
            kHardenedWideReal + kHardenedNarrowReal,
            kHardenedWideReal + kHardenedNarrowReal + 1,
            3 * kHardenedWideReal + 5};
}

TEST(HardenedTransform, GivesTheOrdinaryTransformsBytesOnEveryPath) {
    std::mt19937_64 rng(0x41DE);
    for (bulk_path path : paths_on_this_cpu()) {
        for (direction dir : {direction::encrypt, direction::decrypt}) {
            for (std::size_t key_len : {16u, 24u, 32u}) {
                const qvtest::keyed k = keyed_for(dir, key_len, rng);
                for (std::size_t count : block_counts()) {
                    SCOPED_TRACE(std::string(path_name(path)) + " key bytes " +
                                 std::to_string(key_len) + ", " + std::to_string(count) +
                                 " blocks");
                    const bytes in = qvtest::random_bytes(rng, 16 * count);
                    const bytes expected = k.reference(in);
                    bytes ordinary(in.size());
                    quvelora::transform_blocks(k.tables, k.shift, in.data(), ordinary.data(), count,
                                               k.schedule.bytes, k.rounds, path);
                    ASSERT_EQ(ordinary, expected);
                    if (count == 1) {
                        ASSERT_EQ(expected, qvtest::reference_ecb(dir, k.key, in,
                                                                  qvtest::padding::zero_fill));
                    }

                    quvelora::os_random source;
                    bytes out(16 * count + 32, 0xC5);
                    ASSERT_TRUE(quvelora::transform_blocks_hardened(
                        k.tables, layout_of(k), k.shift, in.data(), out.data() + 16, count,
                        k.schedule.bytes, k.rounds, path, source));
                    ASSERT_EQ(bytes(out.begin() + 16, out.end() - 16), expected);
                    ASSERT_EQ(bytes(out.begin(), out.begin() + 16), bytes(16, 0xC5));
                    ASSERT_EQ(bytes(out.end() - 16, out.end()), bytes(16, 0xC5));

                    bytes same = in;
                    ASSERT_TRUE(quvelora::transform_blocks_hardened(
                        k.tables, layout_of(k), k.shift, same.data(), same.data(), count,
                        k.schedule.bytes, k.rounds, path, source));
                    ASSERT_EQ(same, expected);
                }
            }
        }
    }
}

// cbc_reference is the CBC encryption chain of `in` under `k`, block by
// block through the reference.
bytes cbc_reference(const qvtest::keyed& k, const bytes& iv, const bytes& in) {
    bytes out(in.size());
    bytes chain = iv;
    for (std::size_t i = 0; i < in.size(); i += 16) {
        bytes block(in.begin() + i, in.begin() + i + 16);
        for (int b = 0; b < 16; ++b) block[b] ^= chain[b];
        chain = k.reference(block);
        std::copy(chain.begin(), chain.end(), out.begin() + i);
    }
    return out;
}

TEST(HardenedTransform, ChainGivesCbcEncryptionsBytesOneBlockPerPass) {
    std::mt19937_64 rng(0xCBC0);
    for (bulk_path path : paths_on_this_cpu()) {
        for (std::size_t key_len : {16u, 24u, 32u}) {
            const qvtest::keyed k = keyed_for(direction::encrypt, key_len, rng);
            for (std::size_t count : {0u, 1u, 2u, 17u}) {
                SCOPED_TRACE(std::string(path_name(path)) + " key bytes " +
                             std::to_string(key_len) + ", " + std::to_string(count) + " blocks");
                const bytes iv = qvtest::random_bytes(rng, 16);
                const bytes in = qvtest::random_bytes(rng, 16 * count);
                const bytes expected = cbc_reference(k, iv, in);

                recording_source source;
                bytes out(16 * count + 32, 0xC5);
                ASSERT_TRUE(quvelora::chain_blocks_hardened(
                    k.tables, layout_of(k), k.shift, in.data(), out.data() + 16, count, iv.data(),
                    k.schedule.bytes, k.rounds, path, source));
                ASSERT_EQ(bytes(out.begin() + 16, out.end() - 16), expected);
                ASSERT_EQ(bytes(out.begin(), out.begin() + 16), bytes(16, 0xC5));
                ASSERT_EQ(bytes(out.end() - 16, out.end()), bytes(16, 0xC5));
                // Each block is a pass of its own, among decoys, after the
                // call's own fill of masks where the path takes one.
                const std::size_t call_draws = count == 0 ? 0 : quvelora::hardened_call_draws(path);
                ASSERT_EQ(source.draws.size(), call_draws + count);
                for (std::size_t d = 0; d < source.draws.size(); ++d)
                    ASSERT_EQ(source.draws[d].size(),
                              d < call_draws
                                  ? quvelora::hardened_mask_bytes(true)
                                  : quvelora::hardened_draw_bytes(lanes_for_one_block(path), 1));

                bytes same = in;
                ASSERT_TRUE(quvelora::chain_blocks_hardened(
                    k.tables, layout_of(k), k.shift, same.data(), same.data(), count, iv.data(),
                    k.schedule.bytes, k.rounds, path, source));
                ASSERT_EQ(same, expected);
            }
        }
    }
}

TEST(HardenedTransform, LanesAndDecoysChangeFromCallToCall) {
    std::mt19937_64 rng(0x1A7E);
    for (bulk_path path : paths_on_this_cpu()) {
        SCOPED_TRACE(path_name(path));
        const qvtest::keyed k = keyed_for(direction::encrypt, 16, rng);
        const bytes in = qvtest::random_bytes(rng, 16);
        const bytes expected = k.reference(in);
        const std::size_t lanes = lanes_for_one_block(path);
        const std::size_t decoy_bytes = 16 * (lanes - 1);

        std::set<std::size_t> lanes_seen;
        std::vector<bytes> decoys_seen;
        constexpr int kCalls = 24;
        for (int call = 0; call < kCalls; ++call) {
            recording_source source;
            watched_lanes.clear();
            bytes out(16);
            ASSERT_TRUE(quvelora::transform_blocks_hardened(
                k.tables, layout_of(k), k.shift, in.data(), out.data(), 1, k.schedule.bytes,
                k.rounds, path, source, watch_lanes));
            ASSERT_EQ(out, expected);
            // One block: one pass, one fill of decoys, lane and masks, after
            // the call's fill of masks where the path takes one.
            const std::size_t call_draws = quvelora::hardened_call_draws(path);
            ASSERT_EQ(source.draws.size(), call_draws + 1);
            ASSERT_EQ(watched_lanes.size(), 1u);
            const bytes& draw = source.draws.back();
            ASSERT_EQ(draw.size(), quvelora::hardened_draw_bytes(lanes, 1));
            const bytes& pass = watched_lanes[0];
            ASSERT_EQ(pass.size(), 16 * lanes);
            // The block went to the lane its draw says, and the decoys, each
            // the drawn bytes under the lane mask drawn for its lane, fill
            // the others, the one displaced in lane 0.
            const std::size_t lane = draw[decoy_bytes] % lanes;
            ASSERT_EQ(0, std::memcmp(pass.data() + 16 * lane, in.data(), 16));
            const std::uint8_t* lane_masks = draw.data() + decoy_bytes + 1;
            bytes expected_pass(16 * lanes);
            std::memcpy(expected_pass.data(), in.data(), 16);
            for (std::size_t b = 0; b < decoy_bytes; ++b)
                expected_pass[16 + b] = draw[b] ^ lane_masks[16 + b];
            if (lane != 0) {
                std::memcpy(expected_pass.data(), expected_pass.data() + 16 * lane, 16);
                std::memcpy(expected_pass.data() + 16 * lane, in.data(), 16);
            }
            ASSERT_EQ(pass, expected_pass);
            lanes_seen.insert(lane);
            const bytes decoys(draw.begin(), draw.begin() + decoy_bytes);
            for (const bytes& earlier : decoys_seen) ASSERT_NE(decoys, earlier);
            decoys_seen.push_back(decoys);
        }
        // Identical calls: the block's lane must wander (all 24 in one lane
        // has probability lanes^-23) and no two calls share their decoys.
        EXPECT_GT(lanes_seen.size(), 1u);
    }
}

TEST(ShuffleLanes, ReachesEveryLaneAndTheInverseUndoesIt) {
    std::mt19937_64 rng(0x5A1F);
    for (std::size_t lanes : {quvelora::kHardenedScalarLanes, quvelora::kHardenedHalfLanes,
                              quvelora::kHardenedNarrowLanes, quvelora::kHardenedWideLanes}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes");
        const std::size_t switch_bytes = quvelora::hardened_switch_bytes(lanes);

        // No switch set: nothing moves.
        const bytes none(switch_bytes, 0);
        EXPECT_EQ(lane_of_first(lanes, none.data()), 0u);
        // Only the first switch: lanes 0 and 1 trade places.
        bytes first = none;
        first[0] = 1;
        EXPECT_EQ(lane_of_first(lanes, first.data()), 1u);

        std::set<std::size_t> reached;
        for (int trial = 0; trial < 2000; ++trial) {
            const bytes switches = qvtest::random_bytes(rng, switch_bytes);
            reached.insert(lane_of_first(lanes, switches.data()));
            if (trial < 50) {
                // Random blocks tagged with their lane in byte 0: every
                // block arrives somewhere whole, and only once.
                bytes blocks = qvtest::random_bytes(rng, 16 * lanes);
                for (std::size_t i = 0; i < lanes; ++i)
                    blocks[16 * i] = static_cast<std::uint8_t>(i);
                bytes shuffled = blocks;
                // A second buffer, moved along, makes the same moves.
                const bytes others = qvtest::random_bytes(rng, 16 * lanes);
                bytes moved_along = others;
                bytes moved_alone = others;
                quvelora::shuffle_lanes(shuffled.data(), lanes, switches.data(), false,
                                        moved_along.data());
                quvelora::shuffle_lanes(moved_alone.data(), lanes, switches.data(), false);
                ASSERT_EQ(moved_along, moved_alone);
                std::vector<int> arrivals(lanes, 0);
                for (std::size_t i = 0; i < lanes; ++i) {
                    const std::size_t from = shuffled[16 * i];
                    ASSERT_LT(from, lanes);
                    ++arrivals[from];
                    ASSERT_EQ(0,
                              std::memcmp(shuffled.data() + 16 * i, blocks.data() + 16 * from, 16));
                }
                ASSERT_EQ(arrivals, std::vector<int>(lanes, 1));
                quvelora::shuffle_lanes(shuffled.data(), lanes, switches.data(), true,
                                        moved_along.data());
                ASSERT_EQ(shuffled, blocks);
                ASSERT_EQ(moved_along, others);
            }
        }
        EXPECT_EQ(reached.size(), lanes);
    }
}

#if QUVELORA_X86_64
// The AVX2 network makes the scalar network's moves, switch for switch, on
// both of its buffers, and its inverse undoes them.
TEST(ShuffleLanes, TheAvx2NetworkMakesTheSameMoves) {
    if (!quvelora::cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
    std::mt19937_64 rng(0xA5F2);
    for (std::size_t lanes : {quvelora::kHardenedHalfLanes, quvelora::kHardenedNarrowLanes,
                              quvelora::kHardenedWideLanes}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes");
        for (int trial = 0; trial < 50; ++trial) {
            const bytes switches =
                qvtest::random_bytes(rng, quvelora::hardened_switch_bytes(lanes));
            const bytes blocks = qvtest::random_bytes(rng, 16 * lanes);
            const bytes masks = qvtest::random_bytes(rng, 16 * lanes);
            bytes expected = blocks;
            bytes expected_masks = masks;
            quvelora::shuffle_lanes(expected.data(), lanes, switches.data(), false,
                                    expected_masks.data());
            bytes got = blocks;
            bytes got_masks = masks;
            quvelora::shuffle_lanes_avx2(got.data(), got_masks.data(), lanes, switches.data(),
                                         false);
            ASSERT_EQ(got, expected);
            ASSERT_EQ(got_masks, expected_masks);
            quvelora::shuffle_lanes_avx2(got.data(), got_masks.data(), lanes, switches.data(),
                                         true);
            ASSERT_EQ(got, blocks);
            ASSERT_EQ(got_masks, masks);
        }
    }
}
#endif

TEST(ExchangeFirst, SwapsLaneZeroWithTheGivenLaneAndUndoesItself) {
    std::mt19937_64 rng(0xE1C4);
    for (std::size_t lanes : {quvelora::kHardenedScalarLanes, quvelora::kHardenedHalfLanes,
                              quvelora::kHardenedNarrowLanes}) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            SCOPED_TRACE(std::to_string(lane) + " of " + std::to_string(lanes));
            const bytes blocks = qvtest::random_bytes(rng, 16 * lanes);
            bytes expected = blocks;
            std::memcpy(expected.data(), blocks.data() + 16 * lane, 16);
            std::memcpy(expected.data() + 16 * lane, blocks.data(), 16);
            bytes moved = blocks;
            bytes along = expected;  // moved along: ends as `blocks`
            quvelora::exchange_first(moved.data(), lanes, lane, along.data());
            ASSERT_EQ(moved, expected);
            ASSERT_EQ(along, blocks);
            quvelora::exchange_first(moved.data(), lanes, lane);
            ASSERT_EQ(moved, blocks);
        }
    }
}

#if QUVELORA_X86_64
// The AVX2 exchange makes the same move on both of its buffers, for every
// lane, lane 0 included.
TEST(ExchangeFirst, TheAvx2ExchangeMakesTheSameMove) {
    if (!quvelora::cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
    std::mt19937_64 rng(0xE1C5);
    for (std::size_t lanes : {quvelora::kHardenedHalfLanes, quvelora::kHardenedNarrowLanes}) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            SCOPED_TRACE(std::to_string(lane) + " of " + std::to_string(lanes));
            const bytes blocks = qvtest::random_bytes(rng, 16 * lanes);
            const bytes masks = qvtest::random_bytes(rng, 16 * lanes);
            bytes expected = blocks;
            bytes expected_masks = masks;
            quvelora::exchange_first(expected.data(), lanes, lane, expected_masks.data());
            bytes got = blocks;
            bytes got_masks = masks;
            quvelora::exchange_first_avx2(got.data(), got_masks.data(), lanes, lane);
            ASSERT_EQ(got, expected);
            ASSERT_EQ(got_masks, expected_masks);
        }
    }
}
#endif

// A source that fails at one of its fills stops the call at that pass: the
// blocks of the passes before it are written, the rest of `out` is
// untouched. In a chain every pass carries one block. A call on the AVX2
// path fills its masks first; when that fails, nothing is written.
TEST(HardenedTransform, AFailingSourceStopsTheCallAtItsPass) {
    struct stop_case {
        const char* name;
        bool chain;
        int failing_fill;
    };
    const stop_case cases[] = {{"the call's masks", false, -1},
                               {"first pass", false, 0},
                               {"second pass", false, 1},
                               {"chain, third pass", true, 2}};
    // The fill numbers above count passes; the call's own fills come first
    // (-1 is the last of them).
    std::mt19937_64 rng(0xFA11);
    for (bulk_path path : paths_on_this_cpu()) {
        const std::size_t first_pass =
            path == bulk_path::avx2 ? quvelora::kHardenedWideReal : quvelora::kHardenedScalarReal;
        for (const stop_case& c : cases) {
            SCOPED_TRACE(std::string(path_name(path)) + ", " + c.name);
            if (c.failing_fill < 0 && quvelora::hardened_call_draws(path) == 0) continue;
            const qvtest::keyed k = keyed_for(c.chain ? direction::encrypt : direction::decrypt,
                                              c.chain ? 16 : 32, rng);
            const std::size_t count = c.chain ? 5 : first_pass + 9;
            const std::size_t done = c.failing_fill <= 0 ? 0
                                     : c.chain
                                         ? static_cast<std::size_t>(c.failing_fill)
                                         : first_pass * static_cast<std::size_t>(c.failing_fill);
            const bytes iv = qvtest::random_bytes(rng, 16);
            const bytes in = qvtest::random_bytes(rng, 16 * count);
            const bytes expected = c.chain ? cbc_reference(k, iv, in) : k.reference(in);
            failing_source source(c.failing_fill +
                                  static_cast<int>(quvelora::hardened_call_draws(path)));
            bytes out(in.size(), 0xC5);
            const bool ok =
                c.chain ? quvelora::chain_blocks_hardened(k.tables, layout_of(k), k.shift,
                                                          in.data(), out.data(), count, iv.data(),
                                                          k.schedule.bytes, k.rounds, path, source)
                        : quvelora::transform_blocks_hardened(
                              k.tables, layout_of(k), k.shift, in.data(), out.data(), count,
                              k.schedule.bytes, k.rounds, path, source);
            EXPECT_FALSE(ok);
            EXPECT_EQ(bytes(out.begin(), out.begin() + 16 * done),
                      bytes(expected.begin(), expected.begin() + 16 * done));
            EXPECT_EQ(bytes(out.begin() + 16 * done, out.end()), bytes(16 * (count - done), 0xC5));
        }
    }
}

// counting_source fills with 0, 1, 2, ...: a known seed.
class counting_source final : public quvelora::random_source {
  public:
    bool fill(std::uint8_t* out, std::size_t len) noexcept override {
        for (std::size_t i = 0; i < len; ++i) out[i] = next_++;
        return true;
    }

  private:
    std::uint8_t next_ = 0;
};

using quvelora::stream_kind;

const char* kind_name(stream_kind kind) {
    switch (kind) {
        case stream_kind::chacha8:
            return "ChaCha8";
        case stream_kind::chacha8_avx2:
            return "ChaCha8 with AVX2";
        case stream_kind::aes128_ctr:
            return "AES-128 in counter mode";
        case stream_kind::fastest:
            break;
    }
    return "fastest";
}

// stream_of is the first `n` bytes of the stream of `kind` under `key` and
// `nonce`, computed apart from stream_random: ChaCha8 block by block with
// the scalar block function (checked against a published vector in the
// tools' tests), or the AES reference over the counter blocks.
bytes stream_of(stream_kind kind, const std::uint32_t (&key)[8], std::uint32_t nonce,
                std::size_t n) {
    bytes out((n + 63) / 64 * 64);
    if (kind == stream_kind::aes128_ctr) {
        bytes k(32);
        for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(key[i / 4] >> (8 * (i % 4)));
        bytes blocks(out.size());
        for (std::size_t i = 0; i < out.size() / 16; ++i) {
            std::copy(k.begin() + 16, k.end(), blocks.begin() + 16 * i);
            for (int b = 0; b < 8; ++b)
                blocks[16 * i + b] ^= static_cast<std::uint8_t>(i >> (8 * b));
            for (int b = 0; b < 4; ++b)
                blocks[16 * i + 8 + b] ^= static_cast<std::uint8_t>(nonce >> (8 * b));
        }
        out = qvtest::reference_ecb(direction::encrypt, bytes(k.begin(), k.begin() + 16), blocks,
                                    qvtest::padding::zero_fill);
    } else {
        const std::uint32_t words[3] = {nonce, 0, 0};
        for (std::uint32_t b = 0; b < out.size() / 64; ++b)
            quvelora::chacha_block(key, b, words, out.data() + 64 * b, quvelora::kChaCha8Rounds);
    }
    out.resize(n);
    return out;
}

// The stream's kinds this CPU runs, each as the stream reports it.
std::vector<stream_kind> kinds_on_this_cpu() {
    std::vector<stream_kind> kinds{stream_kind::chacha8};
    if (quvelora::cpu_has_avx2()) kinds.push_back(stream_kind::chacha8_avx2);
    if (quvelora::cpu_has_aes_stream()) kinds.push_back(stream_kind::aes128_ctr);
    return kinds;
}

TEST(StreamRandom, IsItsGeneratorOverItsSeedInAnyPieces) {
    if (!quvelora::cpu_has_aes_stream())
        std::printf(
            "this CPU has no AES instructions with AVX2: AES-128 in counter mode not run\n");
    // The counting seed gives key bytes 0..31 and nonce zero.
    std::uint32_t key[8];
    for (std::uint32_t i = 0; i < 8; ++i)
        key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
    for (stream_kind kind : kinds_on_this_cpu()) {
        SCOPED_TRACE(kind_name(kind));
        const bytes expected = stream_of(kind, key, 0, 64 * 28);
        counting_source seed;
        quvelora::stream_random stream(seed, kind);
        ASSERT_EQ(stream.kind(), kind);
        // Pieces that start and end inside and on the edges of the stream's
        // refills of 512 bytes, and one that takes a whole refill directly.
        bytes got;
        for (std::size_t piece : {1u, 63u, 64u, 130u, 7u, 200u, 64u, 239u, 256u, 600u, 168u}) {
            bytes part(piece);
            ASSERT_TRUE(stream.fill(part.data(), part.size()));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, expected);
    }
}

// What a call's stream runs: AES where the CPU has it, for its speed, and
// otherwise the fastest ChaCha8.
TEST(StreamRandom, TakesTheFastestGeneratorThisCpuRuns) {
    const std::uint32_t key[8] = {};
    const stream_kind fastest = kinds_on_this_cpu().back();
    EXPECT_EQ(quvelora::stream_random(key, 0).kind(), fastest) << kind_name(fastest);
    if (fastest != stream_kind::aes128_ctr) {
        EXPECT_EQ(quvelora::stream_random(key, 0, stream_kind::aes128_ctr).kind(), fastest);
    }
}

// The stream of one block function of a call: the call's seed with that
// function's nonce, so that two block functions of one call never share
// keystream; each function with blocks to do takes the next nonce.
TEST(StreamRandom, ACallsBlockFunctionsEachTakeTheNextNonceOfItsSeed) {
    std::uint32_t key[8];
    for (std::uint32_t i = 0; i < 8; ++i) key[i] = 0x01020304u * (i + 1);
    for (stream_kind kind : kinds_on_this_cpu()) {
        for (std::uint32_t nonce : {0u, 1u, 7u, 0x80000001u}) {
            SCOPED_TRACE(std::string(kind_name(kind)) + ", nonce " + std::to_string(nonce));
            const bytes expected = stream_of(kind, key, nonce, 64 * 9);
            quvelora::stream_random stream(key, nonce, kind);
            bytes got(expected.size());
            ASSERT_TRUE(stream.fill(got.data(), 100));
            ASSERT_TRUE(stream.fill(got.data() + 100, got.size() - 100));
            EXPECT_EQ(got, expected);
        }
    }

    std::mt19937_64 rng(0x40CE);
    const qvtest::keyed k = keyed_for(direction::encrypt, 16, rng);
    const bytes in = qvtest::random_bytes(rng, 16 * 3);
    bytes out(in.size());
    quvelora::engine_call call;
    EXPECT_EQ(call.next_nonce, 0u);
    quvelora::encrypt_blocks(call, in.data(), out.data(), 0, k.schedule.bytes, k.rounds);
    EXPECT_EQ(call.next_nonce, 0u);
    quvelora::encrypt_blocks(call, in.data(), out.data(), 2, k.schedule.bytes, k.rounds);
    quvelora::encrypt_block(call, in.data() + 32, k.schedule.bytes, k.rounds, out.data() + 32);
    EXPECT_EQ(call.next_nonce, 2u);
    EXPECT_EQ(out, k.reference(in));
}

TEST(StreamRandom, FailsWhenItsSeedCannotBeDrawn) {
    failing_source refusing(0);
    quvelora::stream_random stream(refusing);
    bytes out(16, 0xC5);
    EXPECT_FALSE(stream.fill(out.data(), out.size()));
}

#if QVTEST_CAN_SCAN_STACK
using qvtest::dead_stack_after;
using qvtest::untouched_below;

// pieces_found counts the 16-byte pieces of `secret` that occur in `region`.
std::size_t pieces_found(const bytes& region, const bytes& secret) {
    std::size_t found = 0;
    for (std::size_t at = 0; at + 16 <= secret.size(); at += 16) {
        const auto first = secret.begin() + static_cast<std::ptrdiff_t>(at);
        if (std::search(region.begin(), region.end(), first, first + 16) != region.end()) ++found;
    }
    return found;
}

__attribute__((noinline)) void leave_on_stack(const bytes& pattern) {
    std::uint8_t local[64] = {};
    std::memcpy(local, pattern.data(), pattern.size() < 64 ? pattern.size() : 64);
    __asm__ __volatile__("" : : "r"(local) : "memory");
}

// A stream that goes leaves neither its key nor any of its keystream, used
// or not, on the stack: what its generators spill is theirs to clear.
TEST(StreamRandom, LeavesNoKeyOrKeystreamOnTheStack) {
    std::mt19937_64 rng(0x57E4);
    for (stream_kind kind : kinds_on_this_cpu()) {
        SCOPED_TRACE(kind_name(kind));
        std::uint32_t key[8];
        for (std::uint32_t& w : key) w = static_cast<std::uint32_t>(rng());
        bytes key_bytes(32);
        for (int i = 0; i < 32; ++i)
            key_bytes[i] = static_cast<std::uint8_t>(key[i / 4] >> (8 * (i % 4)));
        // A one-block call's two draws, and the rest of their last refill.
        bytes drawn(848 + 497);
        const bytes dead = dead_stack_after([&] {
            quvelora::stream_random stream(key, 0, kind);
            stream.fill(drawn.data(), 848);
            stream.fill(drawn.data() + 848, 497);
        });
        ASSERT_GE(untouched_below(dead), 1024u)
            << "the stream used more stack than the scan covers";
        const bytes keystream = stream_of(kind, key, 0, 3 * 512);
        ASSERT_EQ(bytes(keystream.begin(), keystream.begin() + 848 + 497), drawn);
        EXPECT_EQ(pieces_found(dead, key_bytes), 0u);
        EXPECT_EQ(pieces_found(dead, keystream), 0u);
    }
}

TEST(HardenedTransform, LeavesNoDecoyOrSwitchOnTheStack) {
    std::mt19937_64 rng(0x5CA7);
    // The scan finds what a callee leaves behind.
    const bytes pattern = qvtest::random_bytes(rng, 32);
    ASSERT_EQ(pieces_found(dead_stack_after([&] { leave_on_stack(pattern); }), pattern), 2u);

    for (bulk_path path : paths_on_this_cpu()) {
        for (std::size_t count : {std::size_t{1}, quvelora::kHardenedWideReal + 3}) {
            SCOPED_TRACE(std::string(path_name(path)) + ", " + std::to_string(count) + " blocks");
            const qvtest::keyed k = keyed_for(direction::encrypt, 16, rng);
            const bytes in = qvtest::random_bytes(rng, 16 * count);
            bytes out(in.size());
            recording_source source;
            source.draws.reserve(16);
            const bytes dead = dead_stack_after([&] {
                quvelora::transform_blocks_hardened(k.tables, layout_of(k), k.shift, in.data(),
                                                    out.data(), count, k.schedule.bytes, k.rounds,
                                                    path, source);
            });
            ASSERT_EQ(out, k.reference(in));
            ASSERT_GE(untouched_below(dead), 1024u)
                << "the call used more stack than the scan covers";
            ASSERT_FALSE(source.draws.empty());
            // Every draw holds the decoys and then the switches, which are
            // shorter than a piece on the scalar path: scan the whole draw.
            for (const bytes& draw : source.draws) EXPECT_EQ(pieces_found(dead, draw), 0u);
        }
    }
}
#endif

#if defined(__linux__)
// refuse_getrandom makes every later getrandom(2) of this process fail with
// ENOSYS, as on a kernel without it or under a sandbox that forbids it.
void refuse_getrandom() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        std::_Exit(3);
}

TEST(HardenedEntryPoints, AbortWhenTheOperatingSystemRefusesRandomness) {
    std::mt19937_64 rng(0xAB0);
    const qvtest::keyed k = keyed_for(direction::encrypt, 16, rng);
    const bytes in = qvtest::random_bytes(rng, 16 * 40);
    bytes out(in.size());
    // With randomness the entry points give the reference bytes.
    {
        quvelora::engine_call call;
        quvelora::encrypt_blocks(call, in.data(), out.data(), 40, k.schedule.bytes, k.rounds);
        quvelora::encrypt_blocks(call, in.data(), out.data(), 40, k.schedule.bytes, k.rounds);
    }
    ASSERT_EQ(out, k.reference(in));
    // The call's one draw is its engine_call, made before any block.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            refuse_getrandom();
            quvelora::engine_call call;
            quvelora::encrypt_block(call, in.data(), k.schedule.bytes, k.rounds, out.data());
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(
        {
            refuse_getrandom();
            quvelora::engine_call call;
            quvelora::decrypt_blocks(call, in.data(), out.data(), 40, k.schedule.bytes, k.rounds);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}
#endif

}  // namespace
