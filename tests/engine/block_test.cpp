// The engine against OpenSSL, with table sets generated in memory from
// several seeds, and the primitives' own contracts.
#include "engine/block.h"
#include "engine/paths.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/key_schedule.h"
#include "quvelora/blob_layout.h"
#include "quvelora_dynamic.h"
#include "support/reference_engine/lookup.h"
#include "support/seeded_tables.h"
#include "support/test_support.h"
#include "tablegen/generator.h"

namespace {

using quvelora::provision::direction;
using qvtest::bytes;

// Runs one block through `set` the way an exported function does.
bytes run(const quvelora::tablegen::generated_tables& set, direction dir, const bytes& key,
          const bytes& block) {
    // The blob must be made with the encodings of the set whose tables are used below, because the
    // round keys it carries are encoded to match them. Key lengths of 16, 24 and 32 bytes give 10,
    // 12 and 14 rounds.
    const bytes blob = qvtest::make_blob(set.keys, dir, key);
    quvelora::round_key_schedule schedule;
    const int rounds = quvelora::layout::rounds_for_key_length(key.size());
    quvelora::unmask_round_keys(blob.data(), rounds, schedule.bytes);
    bytes out(16);
    // The row shift, the table view and the blob's direction have to agree: left with the
    // encrypting tables, right with the decrypting ones.
    if (dir == direction::encrypt)
        quvelora::detected_rounds(quvelora::row_shift::left)(
            set.encrypt.view(), nullptr, block.data(), schedule.bytes, rounds, out.data());
    else
        quvelora::detected_rounds(quvelora::row_shift::right)(
            set.decrypt.view(), nullptr, block.data(), schedule.bytes, rounds, out.data());
    return out;
}

TEST(TransformBlock, TableSetsOfDifferentSeedsDifferAndBothComputeAes) {
    const auto a = qvtest::tables_for_seed(1, 7);
    const auto b = qvtest::tables_for_seed(2, 7);
    // If both seeds gave the same tables, the loop below would check one set twice and say nothing
    // about other encodings.
    EXPECT_NE(a->encrypt.tbox, b->encrypt.tbox);
    EXPECT_NE(a->decrypt.fold, b->decrypt.fold);
    EXPECT_NE(a->keys.fingerprint, b->keys.fingerprint);

    std::mt19937_64 rng(42);
    for (const auto* set : {a.get(), b.get()}) {
        for (std::size_t key_len : {16u, 24u, 32u}) {
            for (int trial = 0; trial < 8; ++trial) {
                const bytes key = qvtest::random_bytes(rng, key_len);
                const bytes plain = qvtest::random_bytes(rng, 16);
                // The input is exactly one block, so zero fill adds nothing and the reference has
                // 16 bytes like the engine's output; PKCS#7 would append a whole block.
                const bytes cipher = qvtest::reference_ecb(direction::encrypt, key, plain,
                                                           qvtest::padding::zero_fill);
                EXPECT_EQ(run(*set, direction::encrypt, key, plain), cipher);
                // Decryption starts from the reference's ciphertext, not the engine's, so two
                // directions that merely undo each other without computing AES would still fail.
                EXPECT_EQ(run(*set, direction::decrypt, key, cipher), plain);
            }
        }
    }
}

TEST(TransformBlock, BlobOfAnotherTableSetGivesWrongOutput) {
    const auto a = qvtest::tables_for_seed(1, 7);
    const auto b = qvtest::tables_for_seed(2, 7);
    const bytes key(16, 0x2B), plain(16, 0x32);
    // Key and plaintext are the same for both sides; only the encodings differ, so a mismatch in
    // the output can come from nothing else.
    const bytes blob_for_b = qvtest::make_blob(b->keys, direction::encrypt, key);
    quvelora::round_key_schedule schedule;
    quvelora::unmask_round_keys(blob_for_b.data(), 10, schedule.bytes);
    bytes out(16);
    quvelora::detected_rounds(quvelora::row_shift::left)(a->encrypt.view(), nullptr, plain.data(),
                                                         schedule.bytes, 10, out.data());
    EXPECT_NE(out,
              qvtest::reference_ecb(direction::encrypt, key, plain, qvtest::padding::zero_fill));
}

TEST(EncryptBlock, InPlaceEqualsSeparateBuffers) {
    std::mt19937_64 rng(7);
    const bytes key = qvtest::random_bytes(rng, 32);
    for (direction dir : {direction::encrypt, direction::decrypt}) {
        // encrypt_block and decrypt_block take no table set, so the blob needs the encodings of
        // the tables built into the library, not those of a seeded set.
        const bytes blob = qvtest::make_blob(qvtest::build_encodings(), dir, key);
        quvelora::round_key_schedule schedule;
        quvelora::unmask_round_keys(blob.data(), 14, schedule.bytes);
        bytes block = qvtest::random_bytes(rng, 16), separate(16);
        auto fn = dir == direction::encrypt ? quvelora::encrypt_block : quvelora::decrypt_block;
        quvelora::engine_call call;
        // The call with a separate output comes first, since the second one overwrites its own
        // input.
        fn(call, block.data(), schedule.bytes, 14, separate.data());
        fn(call, block.data(), schedule.bytes, 14, block.data());
        EXPECT_EQ(block, separate);
    }
}

TEST(EncryptBlock, TenRoundsNeverReadRoundKeysElevenToFourteen) {
    std::mt19937_64 rng(8);
    const bytes key = qvtest::random_bytes(rng, 16);
    const bytes blob = qvtest::make_blob(qvtest::build_encodings(), direction::encrypt, key);
    quvelora::round_key_schedule schedule;
    // Ten rounds use keys 0 to 10, which are 11 * 16 = 176 bytes. Zeroing the whole schedule first
    // gives the remaining 64 bytes a known value for the first run.
    std::memset(schedule.bytes, 0, sizeof schedule.bytes);
    quvelora::unmask_round_keys(blob.data(), 10, schedule.bytes);
    const bytes plain = qvtest::random_bytes(rng, 16);
    bytes first(16), second(16);
    quvelora::engine_call call;
    quvelora::encrypt_block(call, plain.data(), schedule.bytes, 10, first.data());
    // Bytes 176 to 239 are round keys 11 to 14. They change from the first run to the second, so a
    // read that influenced the result would make the outputs differ.
    std::memset(schedule.bytes + 176, 0xC3, 240 - 176);
    quvelora::encrypt_block(call, plain.data(), schedule.bytes, 10, second.data());
    EXPECT_EQ(first, second);
    // Equal outputs alone would also pass if both runs were wrong in the same way.
    EXPECT_EQ(first,
              qvtest::reference_ecb(direction::encrypt, key, plain, qvtest::padding::zero_fill));
}

TEST(Lookup, PackedNibbleReadsLowHalvesThenHighHalves) {
    std::uint8_t table[128];
    // The two nibbles of a byte mostly differ, so reading the wrong half shows. Byte 10 is 53, or
    // 0x35: entry 10 must give 5 and entry 138 must give 3.
    for (int i = 0; i < 128; ++i) table[i] = static_cast<std::uint8_t>((i * 5 + 3) & 0xFF);
    for (int e = 0; e < 256; ++e) {
        const std::uint8_t expected = e < 128 ? table[e] & 0x0F : table[e - 128] >> 4;
        ASSERT_EQ(quvelora::lookup::packed_nibble(table, static_cast<std::uint8_t>(e)), expected);
    }
}

TEST(Lookup, XorAndFoldRefuseNullPointers) {
    std::uint8_t state[16] = {}, operand[16] = {}, contributions[64] = {};
    const auto& t = quvelora::encrypt_tables;
    using quvelora::lookup::fold_contributions;
    using quvelora::lookup::xor_through_tables;
    EXPECT_EQ(xor_through_tables(nullptr, operand, t.round_xor), ERR_NULL_POINTER);
    EXPECT_EQ(xor_through_tables(state, nullptr, t.round_xor), ERR_NULL_POINTER);
    EXPECT_EQ(xor_through_tables(state, operand, nullptr), ERR_NULL_POINTER);
    // With the same buffers and no null argument the call succeeds, which ties the refusals above
    // to the null pointers.
    EXPECT_EQ(xor_through_tables(state, operand, t.round_xor), STATUS_OK);
    EXPECT_EQ(fold_contributions(nullptr, contributions, t.fold), ERR_NULL_POINTER);
    EXPECT_EQ(fold_contributions(state, nullptr, t.fold), ERR_NULL_POINTER);
    EXPECT_EQ(fold_contributions(state, contributions, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(fold_contributions(state, contributions, t.fold), STATUS_OK);
}

TEST(Lookup, RowShiftsMoveRowsByTheirIndexAndUndoEachOther) {
    std::uint8_t state[16];
    // Each byte holds its own position, so after a shift the value at a position names where it
    // came from.
    for (int i = 0; i < 16; ++i) state[i] = static_cast<std::uint8_t>(i);
    quvelora::lookup::shift_rows(state);
    // Row r moves left by r: position 4 receives byte 5, and position 12, in row 3, receives byte
    // 15.
    const std::uint8_t shifted[16] = {0, 1, 2, 3, 5, 6, 7, 4, 10, 11, 8, 9, 15, 12, 13, 14};
    EXPECT_EQ(0, std::memcmp(state, shifted, 16));
    // This continues from the shifted state, so restoring the identity proves the inverse;
    // position 4 takes its 4 back from position 7.
    quvelora::lookup::inv_shift_rows(state);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(state[i], i);
}

}  // namespace
