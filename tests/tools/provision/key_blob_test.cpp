// Key blobs: size, the round keys they carry in each direction, the
// per-position nibble encoding, and the mask over bytes 4 onwards.
#include "provision/key_blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "provision/aes_reference.h"
#include "quvelora/blob_layout.h"
#include "support/test_support.h"

namespace {

namespace aes = quvelora::aes;
namespace prov = quvelora::provision;
using prov::direction;
using qvtest::bytes;
using qvtest::padding;

// Copies the library's blob into a plain byte vector, so that tests can compare and slice it. The
// mask must point to three bytes. A refused key length shows up as an empty vector.
bytes blob_of(const prov::key_encodings& e, direction dir, const bytes& key,
              const std::uint8_t mask[3]) {
    const auto blob = prov::make_key_blob(e, dir, key.data(), key.size(), mask);
    return bytes(blob.data(), blob.data() + blob.size());
}

// The round keys a blob for `dir` carries, in AES column order.
void carried_keys(direction dir, const bytes& key, aes::round_keys& out) {
    aes::round_keys enc;
    // The ASSERT macros need a function returning void, so the keys come back through out. A
    // failure returns from this helper alone, not from the test that called it.
    ASSERT_TRUE(aes::expand_key(key.data(), key.size(), enc));
    if (dir == direction::encrypt) {
        std::memcpy(out.key, enc.key, sizeof enc.key);
        out.rounds = enc.rounds;
    } else {
        // The blob for decrypting carries the transformed schedule, already in the order of use;
        // this call sets out.rounds as well.
        aes::inverse_cipher_keys(enc, out);
    }
}

TEST(KeyBlob, SizeTable) {
    const struct {
        // The valid sizes follow from 4 bytes plus 16 for each round key: 11 keys make 180, 13
        // make 212 and 15 make 244. The invalid lengths include 180 and 244, so a blob mistaken
        // for a key is refused too.
        std::size_t key_len, blob_len;
    } cases[] = {{0, 0},  {1, 0},    {15, 0}, {16, 180}, {17, 0}, {23, 0},  {24, 212}, {25, 0},
                 {31, 0}, {32, 244}, {33, 0}, {48, 0},   {64, 0}, {128, 0}, {180, 0},  {244, 0}};
    // As long as the longest length in the table, so no case offers fewer bytes than it claims.
    const bytes key(244, 0x5C);
    const std::uint8_t mask[3] = {1, 2, 3};
    for (const auto& c : cases) {
        for (direction dir : {direction::encrypt, direction::decrypt}) {
            const auto blob =
                prov::make_key_blob(qvtest::build_encodings(), dir, key.data(), c.key_len, mask);
            EXPECT_EQ(blob.size(), c.blob_len) << c.key_len;
            // The layout function takes bits, hence 8 * key_len, and must give 0 for the same
            // lengths the library refuses. This keeps the two size rules from drifting apart.
            EXPECT_EQ(blob.size(), quvelora::layout::blob_bytes_for_key_bits(
                                       static_cast<std::int64_t>(8 * c.key_len)))
                << c.key_len;
        }
    }
}

TEST(KeyBlob, ParseDirectionAcceptsOnlyTheTwoLowerCaseWords) {
    EXPECT_EQ(prov::parse_direction("encrypt"), direction::encrypt);
    EXPECT_EQ(prov::parse_direction("decrypt"), direction::decrypt);
    // The bad words include a prefix, a longer word, a trailing space and other letter case, so
    // the match has to be exact over the whole text.
    for (const char* bad : {"", "Encrypt", "DECRYPT", "enc", "encrypt ", "decrypted", "both"}) {
        EXPECT_EQ(prov::parse_direction(bad), std::nullopt) << '"' << bad << '"';
    }
}

TEST(KeyBlob, WrongKeyLengthGivesAnEmptyBlob) {
    const bytes key(64, 0x33);
    const std::uint8_t mask[3] = {1, 2, 3};
    for (direction dir : {direction::encrypt, direction::decrypt}) {
        for (std::size_t len : {0u, 8u, 15u, 17u, 31u, 33u, 64u}) {
            const auto blob =
                prov::make_key_blob(qvtest::identity_encodings(), dir, key.data(), len, mask);
            EXPECT_EQ(blob.size(), 0u) << len;
        }
    }
}

TEST(KeyBlob, IdentityEncodingsAreTheIdentity) {
    const prov::key_encodings& e = qvtest::identity_encodings();
    // The tests with identity encodings compare blob bytes directly with round keys. That is valid
    // only if all four tables map each nibble to itself at all 16 positions.
    for (const auto* table :
         {&e.encrypt.round_key, &e.encrypt.final_key, &e.decrypt.round_key, &e.decrypt.final_key}) {
        for (int p = 0; p < 16; ++p) {
            for (int x = 0; x < 16; ++x) ASSERT_EQ((*table)[p][x], x) << p;
        }
    }
}

// Under identity encodings a blob is the plain round-key schedule, column
// order, masked with M[o mod 3]: the encryption keys for encrypting, the
// equivalent inverse cipher's keys for decrypting.
TEST(KeyBlob, IdentityEncodingBlobUnmasksToTheRoundKeysOfItsDirection) {
    std::mt19937_64 rng(180);
    for (direction dir : {direction::encrypt, direction::decrypt}) {
        for (std::size_t key_len : {16u, 24u, 32u}) {
            const bytes key = qvtest::random_bytes(rng, key_len);
            const bytes mask = qvtest::random_bytes(rng, 3);
            const bytes blob = blob_of(qvtest::identity_encodings(), dir, key, mask.data());
            aes::round_keys keys;
            carried_keys(dir, key, keys);
            ASSERT_EQ(blob.size(), quvelora::layout::blob_bytes_for_key_bits(
                                       static_cast<std::int64_t>(8 * key_len)));
            // States the size from the round count, separately from the layout function: rounds +
            // 1 keys, because one is used before the first round.
            ASSERT_EQ(blob.size(), 4u + 16u * static_cast<std::size_t>(keys.rounds + 1));
            // The mask is stored unmasked at the front, which is how a reader can undo it. The
            // fourth byte is zero and is not masked either.
            EXPECT_EQ(bytes(blob.begin(), blob.begin() + 3), mask);
            EXPECT_EQ(blob[3], 0);
            for (int i = 0; i <= keys.rounds; ++i) {
                for (int j = 0; j < 16; ++j) {
                    // The offset counts from the start of the blob, header included. Byte 0 of
                    // round key 0 is at 4 and takes mask[1]; byte 0 of round key 1 is at 20 and
                    // takes mask[2]. The mask does not restart with each round key, since 16 is
                    // not a multiple of 3.
                    const std::size_t o = 4 + 16 * static_cast<std::size_t>(i) + j;
                    ASSERT_EQ(blob[o] ^ mask[o % 3], keys.key[i][j])
                        << "key length " << key_len << " round " << i << " byte " << j;
                }
            }
        }
    }
}

TEST(KeyBlob, Fips197KeyUnderIdentityEncodingsAndZeroMask) {
    const bytes key = qvtest::from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    const bytes last = qvtest::from_hex("d014f9a8c9ee2589e13f0cc8b6630ca6");
    // A zero mask changes nothing under XOR, so with identity encodings the round keys can be read
    // straight from the blob.
    const std::uint8_t zero[3] = {0, 0, 0};
    const bytes enc = blob_of(qvtest::identity_encodings(), direction::encrypt, key, zero);
    const bytes dec = blob_of(qvtest::identity_encodings(), direction::decrypt, key, zero);
    ASSERT_EQ(enc.size(), 180u);
    ASSERT_EQ(dec.size(), 180u);
    EXPECT_EQ(bytes(enc.begin() + 4, enc.begin() + 20), key);
    EXPECT_EQ(bytes(enc.end() - 16, enc.end()), last);
    // The decrypting blob runs the other way: the last encryption round key comes right after the
    // 4-byte header, and the cipher key itself comes last.
    EXPECT_EQ(bytes(dec.begin() + 4, dec.begin() + 20), last);
    EXPECT_EQ(bytes(dec.end() - 16, dec.end()), key);
}

// Encodings that differ per table, direction and position, so a byte taken
// through the wrong map (row and column swapped, round and final key
// confused, or the other direction's maps) cannot come out right.
prov::key_encodings distinct_encodings() {
    prov::key_encodings e;
    // The pointers refer to members of e, so filling through them fills the value returned below.
    prov::position_encodings* tables[4] = {&e.encrypt.round_key, &e.encrypt.final_key,
                                           &e.decrypt.round_key, &e.decrypt.final_key};
    for (int t = 0; t < 4; ++t) {
        for (int p = 0; p < 16; ++p) {
            // The multipliers are 1, 3, 5 and 7 for the four tables, and the position is added as
            // an offset, so the 16 maps within a table all differ. For t = 1, p = 2, x = 5 the
            // entry is (15 + 2 + 3) & 15 = 4.
            for (int x = 0; x < 16; ++x) {
                // An odd multiplier makes x -> (m x + k) mod 16 a permutation.
                (*tables[t])[p][x] = static_cast<std::uint8_t>(((2 * t + 1) * x + p + 3 * t) & 15);
            }
        }
    }
    return e;
}

TEST(KeyBlob, EveryNibbleIsEncodedByTheMapOfItsRowMajorPositionAndRound) {
    const prov::key_encodings e = distinct_encodings();
    std::mt19937_64 rng(212);
    for (direction dir : {direction::encrypt, direction::decrypt}) {
        const prov::direction_encodings* codes =
            dir == direction::encrypt ? &e.encrypt : &e.decrypt;
        for (std::size_t key_len : {16u, 24u, 32u}) {
            const bytes key = qvtest::random_bytes(rng, key_len);
            const std::uint8_t mask[3] = {0x5A, 0xC3, 0x0F};
            const bytes blob = blob_of(e, dir, key, mask);
            aes::round_keys keys;
            carried_keys(dir, key, keys);
            ASSERT_EQ(blob.size(), quvelora::layout::blob_bytes_for_key_bits(
                                       static_cast<std::int64_t>(8 * key_len)));
            for (int i = 0; i <= keys.rounds; ++i) {
                // Only the last round key in the blob goes through final_key. The others,
                // including the one used before the first round, go through round_key.
                const auto& table = i == keys.rounds ? codes->final_key : codes->round_key;
                for (int c = 0; c < 4; ++c) {
                    for (int r = 0; r < 4; ++r) {
                        // The blob stores a round key by columns, but its maps are numbered by
                        // rows. The byte at row 1, column 2 is byte 9 of its round key and uses
                        // map 6.
                        const std::size_t o = 4 + 16 * static_cast<std::size_t>(i) + 4 * c + r;
                        const std::uint8_t plain = keys.key[i][4 * c + r];
                        const std::uint8_t* map = table[4 * r + c];
                        // Both halves of a byte go through the same map, separately. In the
                        // encrypting round_key table map 6 adds 6 modulo 16, so 0x3A becomes 0x90.
                        // In round key 0 that byte is at offset 13, takes mask[1] = 0xC3 and is
                        // stored as 0x53.
                        const int encoded = map[plain >> 4] << 4 | map[plain & 15];
                        ASSERT_EQ(blob[o], encoded ^ mask[o % 3])
                            << "key length " << key_len << " round " << i << " row " << r
                            << " column " << c;
                    }
                }
            }
        }
    }
}

// With the build's own random encodings the mask is a pure XOR over every
// key byte, starting with M1 at offset 4.
TEST(KeyBlob, MaskIsXoredIntoEveryKeyByteByOffsetModThree) {
    std::mt19937_64 rng(244);
    const std::uint8_t zero[3] = {0, 0, 0};
    for (direction dir : {direction::encrypt, direction::decrypt}) {
        for (std::size_t key_len : {16u, 24u, 32u}) {
            const bytes key = qvtest::random_bytes(rng, key_len);
            const bytes mask = qvtest::random_bytes(rng, 3);
            // The zero mask gives the encoded bytes alone. Both blobs share key and encodings, so
            // any difference after the header must come from the mask.
            const bytes plain_blob = blob_of(qvtest::build_encodings(), dir, key, zero);
            const bytes masked = blob_of(qvtest::build_encodings(), dir, key, mask.data());
            ASSERT_EQ(masked.size(), plain_blob.size());
            EXPECT_EQ(bytes(masked.begin(), masked.begin() + 3), mask);
            EXPECT_EQ(masked[3], 0);
            // Collecting the result in one flag reports a wrong blob once instead of up to 240
            // times. The comparison starts at 4 because the bytes before that hold the mask
            // itself.
            bool all_match = true;
            for (std::size_t o = 4; o < masked.size(); ++o)
                all_match = all_match && (masked[o] ^ plain_blob[o]) == mask[o % 3];
            EXPECT_TRUE(all_match) << "key length " << key_len;
        }
    }
    // The first key byte takes M1, the second M2, the third M0.
    const bytes key(16, 0);
    // Three different values make it visible which mask byte was used: offset 4 mod 3 is 1 and
    // gives 0x22, offset 5 gives index 2 and 0x44, and offset 6 wraps to index 0 and 0x11.
    const std::uint8_t mask[3] = {0x11, 0x22, 0x44};
    const bytes a = blob_of(qvtest::build_encodings(), direction::encrypt, key, zero);
    const bytes b = blob_of(qvtest::build_encodings(), direction::encrypt, key, mask);
    EXPECT_EQ(a[4] ^ b[4], 0x22);
    EXPECT_EQ(a[5] ^ b[5], 0x44);
    EXPECT_EQ(a[6] ^ b[6], 0x11);
}

// The check value is the first three bytes of the trusted AES (OpenSSL's
// where the build has it) of a zero block: encryption for an encrypting
// blob, decryption for a decrypting one.
TEST(KeyBlob, CheckValueIsTheStartOfTheZeroBlocksAesInTheBlobsDirection) {
    std::mt19937_64 rng(0xCB);
    for (std::size_t len : {16u, 24u, 32u}) {
        for (int trial = 0; trial < 8; ++trial) {
            const bytes key = qvtest::random_bytes(rng, len);
            for (direction dir : {direction::encrypt, direction::decrypt}) {
                SCOPED_TRACE(std::to_string(len) + (dir == direction::encrypt ? " enc" : " dec"));
                // Decrypting a zero block is an ordinary inverse AES of 16 zero bytes, so the same
                // input serves both directions. The block is whole, so zero fill adds nothing.
                const bytes block =
                    qvtest::reference_ecb(dir, key, bytes(16, 0), padding::zero_fill);
                std::uint8_t value[prov::kCheckValueBytes] = {};
                ASSERT_TRUE(prov::key_check_value(dir, key.data(), key.size(), value));
                // The whole value array is compared with three bytes, so this also fails if
                // kCheckValueBytes is ever anything but 3.
                EXPECT_EQ(bytes(value, value + sizeof value),
                          bytes(block.begin(), block.begin() + 3));
            }
        }
    }
}

TEST(KeyBlob, CheckValueOfAWrongKeyLengthIsRefusedAndWritesNothing) {
    // 64 bytes cover the longest length tried, so each refusal is due to the length given and not
    // to a short buffer.
    const bytes key(64, 0x33);
    for (direction dir : {direction::encrypt, direction::decrypt}) {
        for (std::size_t len : {0u, 8u, 15u, 17u, 31u, 33u, 64u}) {
            // The array is filled with a known non-zero pattern before the call. If it still holds
            // that pattern afterwards, a refused key has neither cleared nor partly written the
            // caller's buffer.
            std::uint8_t value[prov::kCheckValueBytes] = {0xA5, 0xA5, 0xA5};
            EXPECT_FALSE(prov::key_check_value(dir, key.data(), len, value)) << len;
            EXPECT_EQ(bytes(value, value + sizeof value), bytes(3, 0xA5)) << len;
        }
    }
}

}  // namespace
