// The reference AES that provisioning trusts for key expansion and the
// self-test trusts for ECB, CBC and padding: FIPS-197 known answers and
// agreement with OpenSSL.
#include "provision/aes_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "common/hex.h"
#include "support/test_support.h"

namespace {

namespace aes = quvelora::aes;
using quvelora::cipher_mode;
using quvelora::direction;
using quvelora::padding;
using qvtest::bytes;
using qvtest::from_hex;

// Reads exactly 16 bytes from p, so p must point to a full block or round key. Comparing text
// instead of raw memory makes a failed check print both values in hex.
std::string hex16(const std::uint8_t* p) {
    return quvelora::tools::to_hex(p, 16);
}

TEST(AesReference, Fips197KeyExpansionKnownRoundKeys) {
    const struct {
        std::string key;
        // This is also the index of the last round key, because key[0] is used before the first
        // round: 10 rounds need keys 0 to 10.
        int rounds;
        // The cipher key itself fills the start of the schedule. 16 bytes fill key 0, so key 1 is
        // the first derived one; 24 bytes fill key 0 and half of key 1, and 32 bytes fill both, so
        // there it is key 2.
        int derived;  // the first round key made only of derived words
        std::string derived_key, last;
    } cases[] = {
        // FIPS-197 appendix A.1, A.2 and A.3.
        {"2b7e151628aed2a6abf7158809cf4f3c", 10, 1, "a0fafe1788542cb123a339392a6c7605",
         "d014f9a8c9ee2589e13f0cc8b6630ca6"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12, 2,
         "ec12068e6c827f6b0e7a95b95c56fec2", "e98ba06f448c773c8ecc720401002202"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14, 2,
         "9ba354118e6925afa51a8b5f2067fcde", "fe4890d1e6188d0b046df344706c631e"},
    };
    for (const auto& c : cases) {
        const bytes key = from_hex(c.key);
        aes::round_keys keys;
        // A failed expansion must end the test here, because keys has no initial value that the
        // comparisons could use.
        ASSERT_TRUE(aes::expand_key(key.data(), key.size(), keys));
        EXPECT_EQ(keys.rounds, c.rounds);
        // Round key 0 is the first 16 bytes of the cipher key for all three sizes. The rest of a
        // longer key lies in round key 1 and is not compared here.
        EXPECT_EQ(0, std::memcmp(keys.key[0], key.data(), 16)) << c.key;
        EXPECT_EQ(hex16(keys.key[c.derived]), c.derived_key) << c.key;
        EXPECT_EQ(hex16(keys.key[c.rounds]), c.last) << c.key;
    }
}

TEST(AesReference, ExpandKeyRejectsLengthsThatAreNotAesKeys) {
    // The buffer is as long as the largest length tried, so even code that wrongly accepted 64
    // would have real bytes to read.
    const bytes key(64, 0x11);
    // The lengths lie just beside 16, 24 and 32, with 20 added as a whole number of 32-bit words
    // that is still not an AES key.
    for (std::size_t len : {0u, 1u, 15u, 17u, 20u, 23u, 25u, 31u, 33u, 64u}) {
        aes::round_keys keys;
        EXPECT_FALSE(aes::expand_key(key.data(), len, keys)) << len;
    }
}

TEST(AesReference, Fips197AppendixCVectorsBothDirections) {
    const bytes plain = from_hex("00112233445566778899aabbccddeeff");
    const struct {
        std::string key, cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        const bytes key = from_hex(c.key);
        aes::round_keys keys;
        ASSERT_TRUE(aes::expand_key(key.data(), key.size(), keys));
        std::uint8_t out[16];
        aes::encrypt_block(keys, plain.data(), out);
        EXPECT_EQ(hex16(out), c.cipher) << c.key;
        const bytes cipher = from_hex(c.cipher);
        // decrypt_block takes the same encryption schedule as encrypt_block. The transformed keys
        // of inverse_cipher_keys are not meant for it; they belong to the equivalent inverse
        // cipher further down.
        aes::decrypt_block(keys, cipher.data(), out);
        EXPECT_EQ(bytes(out, out + 16), plain) << c.key;
    }
}

TEST(AesReference, RandomKeysAndBlocksAgreeWithOpenSsl) {
    std::mt19937_64 rng(197);
    for (std::size_t key_len : {16u, 24u, 32u}) {
        for (int trial = 0; trial < 50; ++trial) {
            const bytes key = qvtest::random_bytes(rng, key_len);
            const bytes block = qvtest::random_bytes(rng, 16);
            aes::round_keys keys;
            ASSERT_TRUE(aes::expand_key(key.data(), key.size(), keys));
            bytes out(16);
            aes::encrypt_block(keys, block.data(), out.data());
            // The input is one whole block, so zero fill adds nothing and one block comes back.
            // PKCS#7 would add a second block and the sizes would differ.
            ASSERT_EQ(out, qvtest::openssl_ecb(direction::encrypt, key, block, padding::zero_fill))
                << key_len;
            // The random block itself is decrypted, not the ciphertext from above. Decryption is
            // thus compared with OpenSSL on its own, and an error that cancels out in a round trip
            // would still show.
            aes::decrypt_block(keys, block.data(), out.data());
            ASSERT_EQ(out, qvtest::openssl_ecb(direction::decrypt, key, block, padding::zero_fill))
                << key_len;
        }
    }
}

TEST(AesReference, FieldArithmeticAndSboxes) {
    // FIPS-197 section 4.2 and the S-box table.
    EXPECT_EQ(aes::gf_mul(0x57, 0x83), 0xC1);
    // 0x13 is 0x10 ^ 0x02 ^ 0x01, so the product is 0x07 ^ 0xAE ^ 0x57 = 0xFE. This needs several
    // doublings with reduction, not just one.
    EXPECT_EQ(aes::gf_mul(0x57, 0x13), 0xFE);
    EXPECT_EQ(aes::sbox(0x00), 0x63);
    EXPECT_EQ(aes::sbox(0x53), 0xED);
    EXPECT_EQ(aes::sbox(0xFF), 0x16);
    // The counter is an int because an 8-bit one would wrap before reaching 256 and never end the
    // loop. Getting all 256 values back also proves that no two inputs share an S-box output.
    for (int x = 0; x < 256; ++x) {
        ASSERT_EQ(aes::inv_sbox(aes::sbox(static_cast<std::uint8_t>(x))), x);
    }
    // MixColumns times InvMixColumns is the identity matrix.
    for (int m = 0; m < 4; ++m) {
        // Each entry is a row of one matrix times a column of the other, with XOR as the addition.
        // For m = 0, j = 0 it is 2*14 ^ 3*9 ^ 1*13 ^ 1*11 = 0x1C ^ 0x1B ^ 0x0D ^ 0x0B = 1.
        for (int j = 0; j < 4; ++j) {
            std::uint8_t sum = 0;
            for (int k = 0; k < 4; ++k)
                sum ^= aes::gf_mul(aes::mix_coefficient(m, k), aes::inv_mix_coefficient(k, j));
            EXPECT_EQ(sum, m == j ? 1 : 0) << m << "," << j;
        }
    }
    // The identity would also hold with the two matrices exchanged, or with both transposed. These
    // single entries settle which matrix is which and that the row index comes first.
    EXPECT_EQ(aes::mix_coefficient(0, 0), 2);
    EXPECT_EQ(aes::mix_coefficient(0, 1), 3);
    EXPECT_EQ(aes::inv_mix_coefficient(0, 0), 14);
    EXPECT_EQ(aes::inv_mix_coefficient(1, 0), 9);
}

// The equivalent inverse cipher of FIPS-197 section 5.3.5, written here
// from the coefficients, so the inverse keys are proved by decrypting with
// them the way the engine's decryption does.
void equivalent_inverse_cipher(const aes::round_keys& dk, const std::uint8_t in[16],
                               std::uint8_t out[16]) {
    // The state is held by columns: row r of column c is at r + 4 * c.
    std::uint8_t s[16];
    for (int i = 0; i < 16; ++i) s[i] = in[i] ^ dk.key[0][i];
    for (int round = 1; round <= dk.rounds; ++round) {
        std::uint8_t t[16];
        for (int r = 0; r < 4; ++r) {
            // Does InvSubBytes and InvShiftRows in one step: a byte in row r moves r columns to
            // the right, wrapping round. Row 1 of column 3, s[13], goes to t[1]. The separate
            // array is needed because writing in place would destroy bytes not yet read.
            for (int c = 0; c < 4; ++c) t[r + 4 * ((c + r) % 4)] = aes::inv_sbox(s[r + 4 * c]);
        }
        // The last round has no InvMixColumns, so its key is also the one that must be used
        // untransformed.
        if (round != dk.rounds) {
            for (int c = 0; c < 4; ++c) {
                for (int m = 0; m < 4; ++m) {
                    // Multiplies row m of the inverse matrix by column c. The source is t, so s
                    // can be overwritten as the loop goes.
                    std::uint8_t v = 0;
                    for (int j = 0; j < 4; ++j)
                        v ^= aes::gf_mul(aes::inv_mix_coefficient(m, j), t[j + 4 * c]);
                    s[m + 4 * c] = v;
                }
            }
        } else {
            std::memcpy(s, t, 16);
        }
        // The key is added after InvMixColumns, where the plain inverse cipher adds it before.
        // That order gives the right result only if the inner round keys have been through
        // InvMixColumns themselves.
        for (int i = 0; i < 16; ++i) s[i] ^= dk.key[round][i];
    }
    std::memcpy(out, s, 16);
}

TEST(AesReference, InverseCipherKeysDecryptThroughTheEquivalentInverseCipher) {
    std::mt19937_64 rng(535);
    for (std::size_t key_len : {16u, 24u, 32u}) {
        for (int trial = 0; trial < 20; ++trial) {
            const bytes key = qvtest::random_bytes(rng, key_len);
            // The encryption keys stay available beside the inverse ones, because the checks below
            // compare the two schedules.
            aes::round_keys enc, dec;
            ASSERT_TRUE(aes::expand_key(key.data(), key.size(), enc));
            aes::inverse_cipher_keys(enc, dec);
            ASSERT_EQ(dec.rounds, enc.rounds);
            // The outer keys are used unchanged, in reverse order.
            EXPECT_EQ(0, std::memcmp(dec.key[0], enc.key[enc.rounds], 16));
            EXPECT_EQ(0, std::memcmp(dec.key[dec.rounds], enc.key[0], 16));

            const bytes cipher = qvtest::random_bytes(rng, 16);
            bytes out(16);
            equivalent_inverse_cipher(dec, cipher.data(), out.data());
            // This is what proves the inner round keys: the comparisons above reach only the first
            // and the last, and one wrong inner key would spoil the decrypted block.
            ASSERT_EQ(out, qvtest::openssl_ecb(direction::decrypt, key, cipher, padding::zero_fill))
                << key_len;
        }
    }
}

TEST(AesReference, InverseCipherKeysOfTheFips197Key) {
    // FIPS-197 appendix C.1, equivalent inverse cipher: round 1 uses
    // InvMixColumns of encryption round key 9.
    const bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
    aes::round_keys enc, dec;
    ASSERT_TRUE(aes::expand_key(key.data(), key.size(), enc));
    aes::inverse_cipher_keys(enc, dec);
    // Decryption starts with the last encryption round key and ends, at index 10, with the cipher
    // key itself. Neither passes through InvMixColumns.
    EXPECT_EQ(hex16(dec.key[0]), "13111d7fe3944a17f307a78b4d2b30c5");
    EXPECT_EQ(hex16(dec.key[1]), "13aa29be9c8faff6f770f58000f7bf03");
    EXPECT_EQ(hex16(dec.key[10]), "000102030405060708090a0b0c0d0e0f");
}

// OpenSSL's encryption of `plain` as aes::encrypt pads it: PKCS#7 by
// OpenSSL, zero fill by hand, since OpenSSL has none.
bytes openssl_encrypt(cipher_mode mode, padding pad, const bytes& key, const bytes& iv,
                      const bytes& plain) {
    // For PKCS#7 the data goes in unpadded and OpenSSL pads it; for zero fill it must already be
    // in whole blocks.
    const bytes data = pad == padding::pkcs7 ? plain : qvtest::zero_filled(plain);
    return mode == cipher_mode::cbc ? qvtest::openssl_cbc(direction::encrypt, key, iv, data, pad)
                                    : qvtest::openssl_ecb(direction::encrypt, key, data, pad);
}

// Under zero fill the added zeros stay in the result, since nothing in the ciphertext records how
// many there were.
bytes openssl_decrypt(cipher_mode mode, padding pad, const bytes& key, const bytes& iv,
                      const bytes& cipher) {
    return mode == cipher_mode::cbc ? qvtest::openssl_cbc(direction::decrypt, key, iv, cipher, pad)
                                    : qvtest::openssl_ecb(direction::decrypt, key, cipher, pad);
}

TEST(AesReferenceModes, EncryptAndDecryptAgreeWithOpenSslForEveryModeAndPadding) {
    std::mt19937_64 rng(7);
    for (std::size_t key_len : {16u, 24u, 32u}) {
        const bytes key = qvtest::random_bytes(rng, key_len);
        const bytes iv = qvtest::random_bytes(rng, 16);
        aes::round_keys keys;
        ASSERT_TRUE(aes::expand_key(key.data(), key.size(), keys));
        for (cipher_mode mode : {cipher_mode::ecb, cipher_mode::cbc}) {
            for (padding pad : {padding::zero_fill, padding::pkcs7}) {
                // The lengths cover empty input and both sides of the block boundaries. 100 leaves
                // 4 bytes in its last block, and under PKCS#7 the exact multiples gain a whole
                // block, so 16 bytes become 32.
                for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 100u}) {
                    SCOPED_TRACE(testing::Message()
                                 << "AES-" << 8 * key_len
                                 << (mode == cipher_mode::cbc ? " CBC" : " ECB")
                                 << (pad == padding::pkcs7 ? " PKCS#7 " : " zero fill ") << len);
                    const bytes plain = qvtest::random_bytes(rng, len);
                    // The IV is passed in ECB mode too, while the OpenSSL side never receives it
                    // there. Agreement therefore shows that ECB ignores it.
                    const bytes cipher = aes::encrypt(keys, mode, pad, iv.data(), plain);
                    EXPECT_EQ(cipher, openssl_encrypt(mode, pad, key, iv, plain));
                    const auto back = aes::decrypt(keys, mode, pad, iv.data(), cipher);
                    ASSERT_TRUE(back.has_value());
                    EXPECT_EQ(*back, openssl_decrypt(mode, pad, key, iv, cipher));
                    // A 17-byte text comes back as 17 bytes under PKCS#7 but as 32 under zero
                    // fill, with 15 zeros at the end.
                    EXPECT_EQ(*back, pad == padding::pkcs7 ? plain : qvtest::zero_filled(plain));
                }
            }
        }
    }
}

// CBC chains: the same block twice encrypts differently, and the IV matters.
TEST(AesReferenceModes, CbcChainsBlocksAndEcbDoesNot) {
    const bytes key(16, 0x2B);
    const bytes iv(16, 0x01), other_iv(16, 0x02);
    aes::round_keys keys;
    ASSERT_TRUE(aes::expand_key(key.data(), key.size(), keys));
    // Two identical whole blocks, so no fill is added and any difference between the ciphertext
    // halves can come only from chaining.
    const bytes plain(32, 0x77);
    // ECB uses no IV, so a null pointer is accepted in its place.
    const bytes ecb = aes::encrypt(keys, cipher_mode::ecb, padding::zero_fill, nullptr, plain);
    EXPECT_EQ(bytes(ecb.begin(), ecb.begin() + 16), bytes(ecb.begin() + 16, ecb.end()));
    const bytes cbc = aes::encrypt(keys, cipher_mode::cbc, padding::zero_fill, iv.data(), plain);
    EXPECT_NE(bytes(cbc.begin(), cbc.begin() + 16), bytes(cbc.begin() + 16, cbc.end()));
    EXPECT_NE(cbc,
              aes::encrypt(keys, cipher_mode::cbc, padding::zero_fill, other_iv.data(), plain));
}

// Ciphertexts that decrypt refuses: partial blocks in both paddings, and
// PKCS#7 counts that are 0, above 16, or not repeated over the bytes they
// count. Each is made by encrypting a chosen last block without padding.
TEST(AesReferenceModes, DecryptRefusesPartialBlocksAndBadPkcs7Padding) {
    const bytes key(24, 0x3C);
    const bytes iv(16, 0xA5);
    aes::round_keys keys;
    ASSERT_TRUE(aes::expand_key(key.data(), key.size(), keys));
    // Builds a block that ends in the given bytes, of which there can be at most 16. The filler
    // 0x55 is 85, too large to be a valid count or to pass for a repeated one.
    const auto block_ending = [](std::initializer_list<std::uint8_t> tail) {
        bytes block(16, 0x55);
        std::copy(tail.begin(), tail.end(), block.end() - static_cast<std::ptrdiff_t>(tail.size()));
        return block;
    };
    const struct {
        const char* name;
        bytes last_plain_block;
        bool refused;
        // Counted over both blocks: with a count of 1, 15 bytes of the last block and the 16
        // before it remain, 31 in all.
        std::size_t plain_len;  // when accepted
    } cases[] = {
        {"count 0", block_ending({0x00}), true, 0},
        {"count 17", block_ending({0x11}), true, 0},
        {"count 255", block_ending({0xFF}), true, 0},
        {"count 2 over one 2", block_ending({0x03, 0x02}), true, 0},
        {"count 16 with one byte off",
         [] {
             bytes b(16, 0x10);
             // Only the byte farthest from the count is wrong, which catches a check that stops
             // before the start of the block.
             b[0] = 0x0F;
             return b;
         }(),
         true, 0},
        {"count 1", block_ending({0x01}), false, 15 + 16},
        {"count 2", block_ending({0x02, 0x02}), false, 14 + 16},
        {"count 16", bytes(16, 0x10), false, 16},
    };
    const bytes first_block(16, 0x99);
    for (cipher_mode mode : {cipher_mode::ecb, cipher_mode::cbc}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A block in front shows that padding is taken only from the end, and it is all that
            // remains when the count is 16.
            bytes plain = first_block;
            plain.insert(plain.end(), c.last_plain_block.begin(), c.last_plain_block.end());
            const bytes cipher = aes::encrypt(keys, mode, padding::zero_fill, iv.data(), plain);
            const auto got = aes::decrypt(keys, mode, padding::pkcs7, iv.data(), cipher);
            if (c.refused) {
                EXPECT_FALSE(got.has_value());
            } else {
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(*got, bytes(plain.begin(),
                                      plain.begin() + static_cast<std::ptrdiff_t>(c.plain_len)));
            }
        }
        const bytes whole(48, 0x42);
        for (std::size_t len : {1u, 15u, 17u, 47u}) {
            // The span changes just the length over one buffer; none of these is a multiple of 16,
            // and the largest still fits in its 48 bytes.
            const std::span<const std::uint8_t> partial(whole.data(), len);
            EXPECT_FALSE(aes::decrypt(keys, mode, padding::pkcs7, iv.data(), partial)) << len;
            EXPECT_FALSE(aes::decrypt(keys, mode, padding::zero_fill, iv.data(), partial)) << len;
        }
        // PKCS#7 adds at least one byte, so a valid ciphertext has at least one block and an empty
        // one is refused. Zero fill has no such minimum: empty input gives an empty result, not a
        // failure.
        EXPECT_FALSE(aes::decrypt(keys, mode, padding::pkcs7, iv.data(), bytes{}));
        const auto empty = aes::decrypt(keys, mode, padding::zero_fill, iv.data(), bytes{});
        ASSERT_TRUE(empty.has_value());
        EXPECT_TRUE(empty->empty());
    }
}

}  // namespace
