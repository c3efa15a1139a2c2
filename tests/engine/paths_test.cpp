// Every implementation of the block transforms against the step-by-step
// reference engine and OpenSSL: the single-block transform on each of its
// paths this CPU has, and the bulk transform on each path this CPU has
// (AVX-512 VBMI, AVX2, one block at a time), forced one by one, at the block
// counts where a bulk path changes how it splits the work, on separate,
// identical and unaligned buffers; and the choice of the bulk path from the
// CPU's features and the register state the operating system enables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/block.h"
#include "engine/bulk_avx2.h"
#include "engine/bulk_avx512.h"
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
#include "tables/tables.h"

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

// The AVX-512 path's layouts of the seeded table set, derived here as the
// compiler derives the library's.
struct seeded_layouts {
    quvelora::vbmi_layout encrypt;
    quvelora::vbmi_layout decrypt;
};

const seeded_layouts& seeded_vbmi_layouts() {
    static const auto layouts = [] {
        auto l = std::make_unique<seeded_layouts>();
        l->encrypt = quvelora::make_vbmi_layout(seeded_tables().encrypt.view().tbox);
        l->decrypt = quvelora::make_vbmi_layout(seeded_tables().decrypt.view().tbox);
        return l;
    }();
    return *layouts;
}

// The single-block rounds' layouts of a table set, derived here as the
// compiler derives the library's (which a hardened build does not have).
struct single_layouts {
    quvelora::single_block_layout encrypt;
    quvelora::single_block_layout decrypt;
};

std::unique_ptr<single_layouts> derive_single_layouts(const quvelora::table_set& encrypt,
                                                      const quvelora::table_set& decrypt) {
    auto l = std::make_unique<single_layouts>();
    l->encrypt = quvelora::make_single_block_layout(encrypt.fold);
    l->decrypt = quvelora::make_single_block_layout(decrypt.fold);
    return l;
}

const single_layouts& library_single_layouts() {
    static const auto layouts =
        derive_single_layouts(quvelora::encrypt_tables, quvelora::decrypt_tables);
    return *layouts;
}

const single_layouts& seeded_single_layouts() {
    static const auto layouts =
        derive_single_layouts(seeded_tables().encrypt.view(), seeded_tables().decrypt.view());
    return *layouts;
}

// One table set with the encodings its blobs need and its derived layouts.
struct table_case {
    const char* name;
    quvelora::table_set encrypt;
    quvelora::table_set decrypt;
    const quvelora::provision::key_encodings* keys;
    const quvelora::vbmi_layout* encrypt_layout;
    const quvelora::vbmi_layout* decrypt_layout;
    const single_layouts* singles;

    const quvelora::vbmi_layout& layout(direction dir) const {
        return dir == direction::encrypt ? *encrypt_layout : *decrypt_layout;
    }
    const quvelora::single_block_layout& single(direction dir) const {
        return dir == direction::encrypt ? singles->encrypt : singles->decrypt;
    }
};

std::vector<table_case> table_cases() {
    const auto& s = seeded_tables();
    return {{"library", quvelora::encrypt_tables, quvelora::decrypt_tables,
             &qvtest::build_encodings(), &quvelora::tables::encrypt_vbmi_layout,
             &quvelora::tables::decrypt_vbmi_layout, &library_single_layouts()},
            {"seeded", s.encrypt.view(), s.decrypt.view(), &s.keys, &seeded_vbmi_layouts().encrypt,
             &seeded_vbmi_layouts().decrypt, &seeded_single_layouts()}};
}

using qvtest::path_name;

// Every bulk path this CPU runs, the AVX-512 one included where it can.
std::vector<bulk_path> paths_on_this_cpu() {
    return qvtest::default_build_paths_on_this_cpu();
}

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

// Block counts around the lane widths, the AVX2 path's widest pass and both
// paths' pad thresholds, and ones that run every kind of pass: wide ones,
// then single groups, then a padded tail or single blocks.
std::vector<std::size_t> block_counts() {
    const std::size_t lane = quvelora::kAvx2Lanes;
    const std::size_t pad = quvelora::kAvx2PadThreshold;
    const std::size_t wide = quvelora::kAvx2WidePass;
    const std::size_t lane64 = quvelora::kAvx512Lanes;
    const std::size_t pad64 = quvelora::kAvx512PadThreshold;
    return {0,
            1,
            pad64,
            pad - 1,
            pad,
            lane - 1,
            lane,
            lane + 1,
            lane + pad - 1,
            lane + pad,
            lane64 - 1,
            lane64,
            lane64 + pad64 - 1,
            lane64 + pad64,
            wide - 1,
            wide,
            wide + 1,
            2 * lane64 + pad64 - 1,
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
                    quvelora::detected_rounds(k.shift)(k.tables, &t.single(dir), in.data(),
                                                       k.schedule.bytes, k.rounds, out.data());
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
// reading the unpacked fold tables of the single-block layout and the packed
// ones (the hardened build's), against the reference engine and OpenSSL:
// separate and identical buffers, and a schedule whose bytes past the last
// round key are garbage.
TEST(SingleBlock, EveryPathMatchesTheReferenceInPlaceAndReadsOnlyItsRoundKeys) {
    std::mt19937_64 rng(0xB1F2);
    for (const table_case& t : table_cases()) {
        for (block_path path : block_paths_on_this_cpu()) {
            for (direction dir : {direction::encrypt, direction::decrypt}) {
                for (const quvelora::single_block_layout* layout :
                     {&t.single(dir), static_cast<const quvelora::single_block_layout*>(nullptr)}) {
                    for (std::size_t key_len : {16u, 24u, 32u}) {
                        SCOPED_TRACE(std::string(t.name) + " " + path_name(path) +
                                     (layout != nullptr ? " unpacked" : " packed") + " key bytes " +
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
                            quvelora::rounds_on(path, k.shift)(
                                k.tables, layout, in.data(), poisoned.bytes, k.rounds, out.data());
                            ASSERT_EQ(out, expected);
                            bytes same = in;
                            quvelora::rounds_on(path, k.shift)(k.tables, layout, same.data(),
                                                               k.schedule.bytes, k.rounds,
                                                               same.data());
                            ASSERT_EQ(same, expected);
                        }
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
                        quvelora::transform_blocks(k.tables, t.layout(dir), t.single(dir), k.shift,
                                                   in.data(), out.data() + 16, count,
                                                   k.schedule.bytes, k.rounds, path);
                        ASSERT_EQ(bytes(out.begin() + 16, out.end() - 16), expected);
                        ASSERT_EQ(bytes(out.begin(), out.begin() + 16), bytes(16, 0xC5));
                        ASSERT_EQ(bytes(out.end() - 16, out.end()), bytes(16, 0xC5));

                        // In place.
                        bytes same = in;
                        quvelora::transform_blocks(k.tables, t.layout(dir), t.single(dir), k.shift,
                                                   same.data(), same.data(), count,
                                                   k.schedule.bytes, k.rounds, path);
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
    // A wide AVX2 pass, a single group and single blocks; two AVX-512 passes
    // and a padded one; all at odd addresses.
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
                    quvelora::transform_blocks(
                        k.tables, t.layout(dir), t.single(dir), k.shift, in_buf.data() + in_offset,
                        out_buf.data() + out_offset, count, k.schedule.bytes, k.rounds, path);
                    ASSERT_EQ(0, std::memcmp(out_buf.data() + out_offset, expected.data(),
                                             expected.size()));
                    // In place at an odd address.
                    quvelora::transform_blocks(k.tables, t.layout(dir), t.single(dir), k.shift,
                                               in_buf.data() + in_offset, in_buf.data() + in_offset,
                                               count, k.schedule.bytes, k.rounds, path);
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

// Each path's output for one input that every path splits differently (two
// AVX-512 passes and a padded one, one wide AVX2 pass and more), against the
// others' and, through the first, the reference.
TEST(BulkPaths, EveryPathGivesTheOthersBytes) {
    std::mt19937_64 rng(0x0DD5);
    const std::size_t count = 2 * quvelora::kAvx512Lanes + quvelora::kAvx2WidePass + 7;
    for (const table_case& t : table_cases()) {
        for (direction dir : {direction::encrypt, direction::decrypt}) {
            const qvtest::keyed k = keyed_for(t, dir, 24, rng);
            const bytes in = qvtest::random_bytes(rng, 16 * count);
            std::vector<bytes> outs;
            for (bulk_path path : paths_on_this_cpu()) {
                bytes out(in.size());
                quvelora::transform_blocks(k.tables, t.layout(dir), t.single(dir), k.shift,
                                           in.data(), out.data(), count, k.schedule.bytes, k.rounds,
                                           path);
                outs.push_back(out);
            }
            ASSERT_EQ(outs.front(), k.reference(in)) << t.name;
            for (std::size_t i = 1; i < outs.size(); ++i)
                EXPECT_EQ(outs[i], outs.front())
                    << t.name << " " << path_name(paths_on_this_cpu()[i]);
        }
    }
}

// xgetbv_xcr0 reads XCR0; only where CPUID says the OS has enabled XSAVE.
std::uint64_t xgetbv_xcr0() {
#if QUVELORA_X86_64
    std::uint32_t low = 0, high = 0;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<std::uint64_t>(high) << 32 | low;
#else
    return 0;
#endif
}

// cpu_runs_avx512vbmi asks the CPU itself (CPUID leaf 1 ECX bit 27, OSXSAVE;
// leaf 7 EBX bits 16 and 30, AVX-512 F and BW; leaf 7 ECX bit 1, VBMI) and
// XCR0 (the SSE, AVX, opmask and both ZMM state bits, 0xE6), apart from the
// library's reading of the compiler runtime's bits.
bool cpu_runs_avx512vbmi() {
#if QUVELORA_X86_64
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & (1u << 27)) == 0) return false;
    if ((xgetbv_xcr0() & 0xE6) != 0xE6) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & (1u << 16)) != 0 && (ebx & (1u << 30)) != 0 && (ecx & (1u << 1)) != 0;
#else
    return false;
#endif
}

TEST(BulkDispatch, DefaultPathIsAvx512ExactlyWhenTheCpuAndTheOsRunIt) {
    const bulk_path detected = quvelora::detected_default_bulk_path();
    EXPECT_EQ(detected == bulk_path::avx512, cpu_runs_avx512vbmi());
    EXPECT_EQ(detected == bulk_path::single_block,
              quvelora::detected_bulk_path() != bulk_path::avx2);
    // The hardened build's choice never goes past AVX2.
    EXPECT_NE(quvelora::detected_bulk_path(), bulk_path::avx512);
    std::printf("bulk path of the default build on this CPU: %s; of the hardened build: %s\n",
                path_name(detected), path_name(quvelora::detected_bulk_path()));
}

// The conditions of a CPU with everything the AVX-512 path needs, XCR0 as
// Linux sets it on one (x87, SSE, AVX, opmask, both ZMM halves).
constexpr quvelora::avx512_conditions kFull{true, true, true, 0xE7};

constexpr quvelora::avx512_conditions without_xcr0_bit(int bit) {
    return {true, true, true, kFull.xcr0 & ~(std::uint64_t{1} << bit)};
}

TEST(BulkDispatch, Avx512NeedsEveryFeatureAndTheOsRegisterState) {
    const struct {
        const char* name;
        bool avx2;
        quvelora::avx512_conditions conditions;
        bulk_path expected;
    } cases[] = {
        {"everything", true, kFull, bulk_path::avx512},
        {"no AVX-512 F", true, {false, true, true, 0xE7}, bulk_path::avx2},
        {"no AVX-512 BW", true, {true, false, true, 0xE7}, bulk_path::avx2},
        {"no AVX-512 VBMI", true, {true, true, false, 0xE7}, bulk_path::avx2},
        {"OS without AVX-512 state", true, {true, true, true, 0x07}, bulk_path::avx2},
        {"XCR0 without SSE state", true, without_xcr0_bit(1), bulk_path::avx2},
        {"XCR0 without AVX state", true, without_xcr0_bit(2), bulk_path::avx2},
        {"XCR0 without opmask state", true, without_xcr0_bit(5), bulk_path::avx2},
        {"XCR0 without ZMM0-15 upper halves", true, without_xcr0_bit(6), bulk_path::avx2},
        {"XCR0 without ZMM16-31", true, without_xcr0_bit(7), bulk_path::avx2},
        {"no AVX2, no AVX-512", false, {false, false, false, 0x07}, bulk_path::single_block},
        {"no AVX2, OS without AVX-512 state",
         false,
         {true, true, true, 0x03},
         bulk_path::single_block},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quvelora::bulk_path_for(c.avx2, c.conditions), c.expected) << c.name;
}

// The path chosen where this CPU's operating system had not enabled the ZMM
// state gives the same bytes.
TEST(BulkDispatch, TheFallbackWithoutTheOsRegisterStateGivesTheSameBytes) {
    quvelora::avx512_conditions c = quvelora::detected_avx512_conditions();
    c.xcr0 &= ~std::uint64_t{0xE0};
    const bulk_path path = quvelora::bulk_path_for(quvelora::cpu_has_avx2(), c);
    ASSERT_NE(path, bulk_path::avx512);
    ASSERT_EQ(path, quvelora::detected_bulk_path());
    std::mt19937_64 rng(0xFA11);
    const table_case t = table_cases()[0];
    const std::size_t count = quvelora::kAvx512Lanes + quvelora::kAvx2Lanes + 1;
    for (direction dir : {direction::encrypt, direction::decrypt}) {
        const qvtest::keyed k = keyed_for(t, dir, 16, rng);
        const bytes in = qvtest::random_bytes(rng, 16 * count);
        bytes out(in.size());
        quvelora::transform_blocks(k.tables, t.layout(dir), t.single(dir), k.shift, in.data(),
                                   out.data(), count, k.schedule.bytes, k.rounds, path);
        EXPECT_EQ(out, k.reference(in)) << path_name(path);
    }
}

TEST(BulkDispatch, Avx512PathIsAmongThoseTested) {
    if (!cpu_runs_avx512vbmi())
        GTEST_SKIP() << "this CPU or its operating system has no AVX-512 F, BW and VBMI: the "
                        "AVX-512 path is not tested here";
    const std::vector<bulk_path> paths = paths_on_this_cpu();
    EXPECT_NE(std::find(paths.begin(), paths.end(), bulk_path::avx512), paths.end());
}

}  // namespace
