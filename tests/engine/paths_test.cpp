// Every implementation of the block transforms against the step-by-step
// reference engine and OpenSSL: the single-block transform on each of its
// paths this CPU has, and the bulk transform on each path this CPU has, at
// the block counts where the bulk path changes how it splits the work, on
// separate, identical and unaligned buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/block.h"
#include "engine/bulk_avx2.h"
#include "engine/paths.h"
#include "quvelora/cpu.h"
#if QUVELORA_X86_64
#include <cpuid.h>
#endif
#include "engine_cases.h"
#include "quvelora/blob_layout.h"
#include "support/reference_engine/reference_block.h"
#include "support/seeded_tables.h"
#include "support/test_support.h"
#include "tablegen/generator.h"

namespace {

using quvelora::block_path;
using quvelora::bulk_path;
using quvelora::row_shift;
using quvelora::provision::direction;
using qvtest::bytes;

const quvelora::tablegen::generated_tables& seeded_tables() {
    static const auto set = qvtest::tables_for_seed(9 * 13, 5);
    return *set;
}

// One table set with the encodings its blobs need.
struct table_case {
    const char* name;
    quvelora::table_set encrypt;
    quvelora::table_set decrypt;
    const quvelora::provision::key_encodings* keys;
};

std::vector<table_case> table_cases() {
    const auto& s = seeded_tables();
    return {
        {"library", quvelora::encrypt_tables, quvelora::decrypt_tables, &qvtest::build_encodings()},
        {"seeded", s.encrypt.view(), s.decrypt.view(), &s.keys}};
}

using qvtest::path_name;
using qvtest::paths_on_this_cpu;

// cpu_has_bmi1 asks the CPU itself (CPUID leaf 7, EBX bit 3), apart from
// the compiler runtime's feature bits that the library reads.
bool cpu_has_bmi1() {
#if QUVELORA_X86_64
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & (1u << 3)) != 0;
#else
    return false;
#endif
}

std::vector<block_path> block_paths_on_this_cpu() {
    std::vector<block_path> paths{block_path::portable};
    if (quvelora::detected_block_path() == block_path::bmi) paths.push_back(block_path::bmi);
    return paths;
}

const char* path_name(block_path p) {
    return p == block_path::bmi ? "bmi" : "portable";
}

// A key for table case `t`.
qvtest::keyed keyed_for(const table_case& t, direction dir, std::size_t key_len,
                        std::mt19937_64& rng) {
    return {t.encrypt, t.decrypt, *t.keys, dir, key_len, rng};
}

// Block counts around the lane width, the widest pass and the pad threshold
// of the bulk path, and one that runs every kind of pass: wide ones, then
// single groups, then a padded tail.
std::vector<std::size_t> block_counts() {
    const std::size_t lane = quvelora::kAvx2Lanes;
    const std::size_t pad = quvelora::kAvx2PadThreshold;
    const std::size_t wide = quvelora::kAvx2WidePass;
    return {0,
            1,
            pad - 1,
            pad,
            lane - 1,
            lane,
            lane + 1,
            lane + pad - 1,
            lane + pad,
            wide - 1,
            wide,
            wide + 1,
            wide + lane + 3,
            2 * wide + pad,
            2 * wide + 3 * lane + pad + 1};
}

TEST(SingleBlock, MatchesTheReferenceEngineAndOpenSSL) {
    std::mt19937_64 rng(0xB10C);
    for (const table_case& t : table_cases()) {
        for (direction dir : {direction::encrypt, direction::decrypt}) {
            for (std::size_t key_len : {16u, 24u, 32u}) {
                SCOPED_TRACE(std::string(t.name) + " key bytes " + std::to_string(key_len));
                const qvtest::keyed k = keyed_for(t, dir, key_len, rng);
                for (int trial = 0; trial < 16; ++trial) {
                    const bytes in = qvtest::random_bytes(rng, 16);
                    bytes out(16);
                    quvelora::detected_rounds(k.shift)(k.tables, in.data(), k.schedule.bytes,
                                                       k.rounds, out.data());
                    ASSERT_EQ(out, k.reference(in));
                    ASSERT_EQ(out,
                              qvtest::reference_ecb(dir, k.key, in, qvtest::padding::zero_fill));
                }
            }
        }
    }
}

TEST(SingleBlock, DetectedPathIsTheBmiOneExactlyWhenTheCpuHasBmi1) {
    const bool built = QUVELORA_X86_64 != 0;
    EXPECT_EQ(quvelora::detected_block_path() == block_path::bmi, built && cpu_has_bmi1());
}

// Each path, the portable one forced even where the CPU has a faster one,
// against the reference engine and OpenSSL: separate and identical buffers,
// and a schedule whose bytes past the last round key are garbage.
TEST(SingleBlock, EveryPathMatchesTheReferenceInPlaceAndReadsOnlyItsRoundKeys) {
    std::mt19937_64 rng(0xB1F2);
    for (const table_case& t : table_cases()) {
        for (block_path path : block_paths_on_this_cpu()) {
            for (direction dir : {direction::encrypt, direction::decrypt}) {
                for (std::size_t key_len : {16u, 24u, 32u}) {
                    SCOPED_TRACE(std::string(t.name) + " " + path_name(path) + " key bytes " +
                                 std::to_string(key_len));
                    const qvtest::keyed k = keyed_for(t, dir, key_len, rng);
                    quvelora::round_key_schedule poisoned;
                    std::memcpy(poisoned.bytes, k.schedule.bytes, sizeof poisoned.bytes);
                    const std::size_t used = 16 * static_cast<std::size_t>(k.rounds + 1);
                    std::memset(poisoned.bytes + used, 0xC3, sizeof poisoned.bytes - used);
                    for (int trial = 0; trial < 16; ++trial) {
                        const bytes in = qvtest::random_bytes(rng, 16);
                        const bytes expected = k.reference(in);
                        ASSERT_EQ(expected, qvtest::reference_ecb(dir, k.key, in,
                                                                  qvtest::padding::zero_fill));
                        bytes out(16);
                        quvelora::rounds_on(path, k.shift)(k.tables, in.data(), poisoned.bytes,
                                                           k.rounds, out.data());
                        ASSERT_EQ(out, expected);
                        bytes same = in;
                        quvelora::rounds_on(path, k.shift)(k.tables, same.data(), k.schedule.bytes,
                                                           k.rounds, same.data());
                        ASSERT_EQ(same, expected);
                    }
                }
            }
        }
    }
}

TEST(BulkPaths, EveryPathMatchesTheReferenceAtTheSwitchOverCounts) {
    std::mt19937_64 rng(0xB01C);
    for (const table_case& t : table_cases()) {
        for (bulk_path path : paths_on_this_cpu()) {
            for (direction dir : {direction::encrypt, direction::decrypt}) {
                for (std::size_t key_len : {16u, 24u, 32u}) {
                    const qvtest::keyed k = keyed_for(t, dir, key_len, rng);
                    for (std::size_t count : block_counts()) {
                        SCOPED_TRACE(std::string(t.name) + " " + path_name(path) + " key bytes " +
                                     std::to_string(key_len) + ", " + std::to_string(count) +
                                     " blocks");
                        const bytes in = qvtest::random_bytes(rng, 16 * count);
                        const bytes expected = k.reference(in);
                        if (t.keys == &qvtest::build_encodings()) {
                            ASSERT_EQ(expected, qvtest::reference_ecb(dir, k.key, in,
                                                                      qvtest::padding::zero_fill));
                        }

                        // Separate buffers, with canaries on both sides.
                        bytes out(16 * count + 32, 0xC5);
                        quvelora::transform_blocks(k.tables, k.shift, in.data(), out.data() + 16,
                                                   count, k.schedule.bytes, k.rounds, path);
                        ASSERT_EQ(bytes(out.begin() + 16, out.end() - 16), expected);
                        ASSERT_EQ(bytes(out.begin(), out.begin() + 16), bytes(16, 0xC5));
                        ASSERT_EQ(bytes(out.end() - 16, out.end()), bytes(16, 0xC5));

                        // In place.
                        bytes same = in;
                        quvelora::transform_blocks(k.tables, k.shift, same.data(), same.data(),
                                                   count, k.schedule.bytes, k.rounds, path);
                        ASSERT_EQ(same, expected);
                    }
                }
            }
        }
    }
}

TEST(BulkPaths, UnalignedBuffersGiveTheSameBytes) {
    std::mt19937_64 rng(0xA11C);
    const table_case t = table_cases()[0];
    // A wide pass, a single group and single blocks, all at odd addresses.
    const std::size_t count = quvelora::kAvx2WidePass + quvelora::kAvx2Lanes + 3;
    for (bulk_path path : paths_on_this_cpu()) {
        for (direction dir : {direction::encrypt, direction::decrypt}) {
            const qvtest::keyed k = keyed_for(t, dir, 32, rng);
            const bytes in = qvtest::random_bytes(rng, 16 * count);
            const bytes expected = k.reference(in);
            for (std::size_t in_offset : {1u, 3u, 8u}) {
                for (std::size_t out_offset : {0u, 5u, 31u}) {
                    SCOPED_TRACE(std::string(path_name(path)) + " offsets " +
                                 std::to_string(in_offset) + "/" + std::to_string(out_offset));
                    bytes in_buf(16 * count + 64), out_buf(16 * count + 64);
                    std::memcpy(in_buf.data() + in_offset, in.data(), in.size());
                    quvelora::transform_blocks(k.tables, k.shift, in_buf.data() + in_offset,
                                               out_buf.data() + out_offset, count, k.schedule.bytes,
                                               k.rounds, path);
                    ASSERT_EQ(0, std::memcmp(out_buf.data() + out_offset, expected.data(),
                                             expected.size()));
                    // In place at an odd address.
                    quvelora::transform_blocks(k.tables, k.shift, in_buf.data() + in_offset,
                                               in_buf.data() + in_offset, count, k.schedule.bytes,
                                               k.rounds, path);
                    ASSERT_EQ(0, std::memcmp(in_buf.data() + in_offset, expected.data(),
                                             expected.size()));
                }
            }
        }
    }
}

TEST(BulkPaths, LibraryEntryPointsUseTheirOwnTablesAndDirection) {
    std::mt19937_64 rng(0xE17);
    const table_case t = table_cases()[0];
    const std::size_t count = quvelora::kAvx2Lanes + 5;
    for (direction dir : {direction::encrypt, direction::decrypt}) {
        const qvtest::keyed k = keyed_for(t, dir, 16, rng);
        const bytes in = qvtest::random_bytes(rng, 16 * count);
        bytes bulk(in.size()), single(16);
        auto blocks =
            dir == direction::encrypt ? quvelora::encrypt_blocks : quvelora::decrypt_blocks;
        auto block = dir == direction::encrypt ? quvelora::encrypt_block : quvelora::decrypt_block;
        quvelora::engine_call call;
        blocks(call, in.data(), bulk.data(), count, k.schedule.bytes, k.rounds);
        EXPECT_EQ(bulk, k.reference(in));
        block(call, in.data() + 16, k.schedule.bytes, k.rounds, single.data());
        EXPECT_EQ(single, bytes(bulk.begin() + 16, bulk.begin() + 32));
    }
}

}  // namespace
