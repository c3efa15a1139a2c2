/*
 * Checks how unmask_round_keys turns a masked blob into a round key schedule. The tests build
 * 244-byte blobs with mask bytes at offsets 0 to 2 and key bytes from offset 4, then inspect the
 * 240-byte output for byte order, mask order, extent of writes and status codes. Each test owns
 * its buffers, so they can run in any order.
 */
#include "engine/key_schedule.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "quvelora_dynamic.h"

namespace {

using quvelora::unmask_round_keys;

std::array<std::uint8_t, 244> counting_blob(std::uint8_t m0, std::uint8_t m1, std::uint8_t m2) {
    std::array<std::uint8_t, 244> blob{};
    // Must run before the mask bytes are stored, or it would overwrite them. From offset 3 on,
    // each byte equals its own offset, so an unmasked output byte names its source.
    std::iota(blob.begin(), blob.end(), std::uint8_t{0});
    blob[0] = m0;
    blob[1] = m1;
    blob[2] = m2;
    return blob;
}

TEST(UnmaskRoundKeys, ZeroMaskOnlyTransposesEachRoundKey) {
    const auto blob = counting_blob(0, 0, 0);
    std::uint8_t schedule[240] = {};
    ASSERT_EQ(unmask_round_keys(blob.data(), 14, schedule), STATUS_OK);
    for (int i = 0; i <= 14; ++i) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Round 1, row 2, column 3: schedule[27] must equal blob[34], which holds 34.
                EXPECT_EQ(schedule[16 * i + 4 * r + c], blob[4 + 16 * i + 4 * c + r])
                    << "round " << i << " row " << r << " column " << c;
            }
        }
    }
}

TEST(UnmaskRoundKeys, MaskBytesApplyAsM1M2M0FromTheFirstKeyByte) {
    // With zero key bytes, each output byte is the mask byte applied to it.
    std::array<std::uint8_t, 244> blob{};
    blob[0] = 0x11;
    blob[1] = 0x22;
    blob[2] = 0x44;
    std::uint8_t schedule[240] = {};
    unmask_round_keys(blob.data(), 10, schedule);
    // Blob offsets 4, 5, 6, 7 are round key 0, column 0, rows 0..3.
    EXPECT_EQ(schedule[0], 0x22);   // offset 4: M1
    EXPECT_EQ(schedule[4], 0x44);   // offset 5: M2
    EXPECT_EQ(schedule[8], 0x11);   // offset 6: M0
    EXPECT_EQ(schedule[12], 0x22);  // offset 7: M1 again
}

TEST(UnmaskRoundKeys, ByteThreeIsNeverRead) {
    auto a = counting_blob(1, 2, 3);
    auto b = a;
    b[3] ^= 0xFF;
    std::uint8_t sa[240], sb[240];
    unmask_round_keys(a.data(), 14, sa);
    unmask_round_keys(b.data(), 14, sb);
    EXPECT_EQ(0, std::memcmp(sa, sb, sizeof sa));
}

TEST(UnmaskRoundKeys, WritesExactlyTheRoundKeysOfTheRoundCount) {
    const auto blob = counting_blob(9, 8, 7);
    for (int rounds : {10, 12, 14}) {
        std::uint8_t schedule[240];
        std::memset(schedule, 0xEE, sizeof schedule);
        unmask_round_keys(blob.data(), rounds, schedule);
        // 176, 208 or 240 bytes; at 14 rounds no tail is left to check.
        const int used = 16 * (rounds + 1);
        for (int i = used; i < 240; ++i) ASSERT_EQ(schedule[i], 0xEE) << "byte " << i;
        int changed = 0;
        for (int i = 0; i < used; ++i) changed += schedule[i] != 0xEE;
        // A written byte may happen to equal the 0xEE fill, so up to three matches are tolerated.
        EXPECT_GT(changed, used - 4);
    }
}

TEST(UnmaskRoundKeys, NullPointersAndEmptyRoundCounts) {
    const auto blob = counting_blob(0, 0, 0);
    std::uint8_t schedule[240];
    EXPECT_EQ(unmask_round_keys(nullptr, 10, schedule), ERR_NULL_POINTER);
    EXPECT_EQ(unmask_round_keys(blob.data(), 10, nullptr), ERR_NULL_POINTER);
    std::memset(schedule, 0xEE, sizeof schedule);
    // A count of -1 means 16 * 0 bytes of round keys: success, with nothing written.
    EXPECT_EQ(unmask_round_keys(blob.data(), -1, schedule), STATUS_OK);
    for (auto b : schedule) ASSERT_EQ(b, 0xEE);
}

}  // namespace
