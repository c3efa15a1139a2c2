// Known answers: with every encoding the identity the library is plain
// table-driven AES, so the FIPS-197 Appendix C examples must come out.
#include <gtest/gtest.h>

#include "quvelora_dynamic.h"
#include "support/test_support.h"

namespace {

using quvelora::provision::direction;
using qvtest::bytes;
using qvtest::from_hex;

// Each row of kVectors becomes one test, which builds an encrypt blob and a decrypt blob from the
// same key and sends one block through the ECB calls. Decryption takes the ciphertext just
// produced, so the round trip must end at kPlain.
struct fips_vector {
    int key_bits;
    const char* key;
    const char* cipher;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// fips_vector.
void PrintTo(const fips_vector& b, std::ostream* os) {
    *os << "AES-" << b.key_bits;
}

constexpr const char* kPlain = "00112233445566778899aabbccddeeff";

const fips_vector kVectors[] = {
    {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

class Fips197 : public ::testing::TestWithParam<fips_vector> {};

TEST_P(Fips197, IdentityTablesReproduceTheExampleInBothDirections) {
    const fips_vector& v = GetParam();
    // The expected bytes are fixed by the standard, so this mask must not show in either result.
    const std::uint8_t mask[3] = {0x5A, 0xC3, 0x96};
    const bytes key = from_hex(v.key);
    const bytes enc_blob =
        qvtest::make_blob(qvtest::identity_encodings(), direction::encrypt, key, mask);
    const bytes dec_blob =
        qvtest::make_blob(qvtest::identity_encodings(), direction::decrypt, key, mask);
    const bytes plain = from_hex(kPlain);

    bytes out(16);
    std::int32_t out_len = 16;
    ASSERT_EQ(quvelora_dynamic_ecb_encrypt(plain.data(), 16, out.data(), &out_len, v.key_bits,
                                           enc_blob.data()),
              STATUS_OK);
    EXPECT_EQ(out, from_hex(v.cipher));

    bytes back(16);
    // The first call received this variable by address, so it is set again to the size of `back`.
    out_len = 16;
    ASSERT_EQ(quvelora_dynamic_ecb_decrypt(out.data(), 16, back.data(), &out_len, v.key_bits,
                                           dec_blob.data()),
              STATUS_OK);
    EXPECT_EQ(back, plain);
}

// The key size is the test name's suffix, so a second vector with the same key_bits would clash.
INSTANTIATE_TEST_SUITE_P(AllKeySizes, Fips197, ::testing::ValuesIn(kVectors),
                         [](const auto& p) { return std::to_string(p.param.key_bits); });

}  // namespace
