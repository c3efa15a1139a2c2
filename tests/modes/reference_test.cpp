// Every exported function against OpenSSL over the random-table library:
// all key sizes, random keys and IVs, short and long inputs, separate
// buffers and in place, with canary bytes after the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/export_expectations.h"

namespace {

using qvtest::bytes;
using qvtest::export_entry;

constexpr std::uint8_t kCanary = 0xC5;
// Must be at least 16: the first test sizes its buffer by the expected output plus this, and a
// decrypting function asks for room for the padding too, which can be 16 bytes more than the
// output.
constexpr std::size_t kCanaryBytes = 32;
constexpr int kKeyBits[] = {128, 192, 256};

// 0 to 100 covers every remainder modulo 16 at several block counts. The longer lengths lie at and
// next to 256 and 65536, and 4103 is a longer input that ends in a partial block.
std::vector<std::size_t> plain_lengths() {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 100; ++n) lengths.push_back(n);
    for (std::size_t n : {255u, 256u, 4096u + 7u, 65536u, 65536u + 9u}) lengths.push_back(n);
    return lengths;
}

// One random case for `fn`: the input it takes and the output OpenSSL says
// it must produce.
struct reference_case {
    bytes key, iv, blob, in, expected;
};

// Draws key, iv and plain text in that order, so a seed fixes the whole series of cases. For a
// decrypting function the plain text is first encrypted with OpenSSL to get `in`, and `expected`
// is then computed from `in`. Without PKCS#7 it therefore includes the zero fill: 5 plain bytes
// give 16 expected ones.
reference_case make_case(const export_entry& fn, int key_bits, std::size_t plain_len,
                         std::mt19937_64& rng) {
    reference_case c;
    c.key = qvtest::random_bytes(rng, static_cast<std::size_t>(key_bits / 8));
    c.iv = qvtest::random_bytes(rng, 16);
    c.blob = qvtest::make_blob(qvtest::build_encodings(), direction_of(fn), c.key);
    const bytes plain = qvtest::random_bytes(rng, plain_len);
    c.in = fn.encrypting ? plain : qvtest::ciphertext_for(fn, c.key, c.iv, plain);
    c.expected = qvtest::expected_output(fn, c.key, c.iv, c.in);
    return c;
}

// required_length is the smallest `*out_len` a call accepts: decrypting
// functions ask for room for the whole input, padding included.
std::size_t required_length(const export_entry& fn, const reference_case& c) {
    // With 17 plain bytes under PKCS#7, a decrypting function takes 32 bytes and returns 17, but
    // has to be offered 32.
    return fn.encrypting ? c.expected.size() : c.in.size();
}

std::string case_name(const export_entry& fn, int key_bits, std::size_t len) {
    return std::string(fn.name) + " AES-" + std::to_string(key_bits) + " input of " +
           std::to_string(len) + " plain bytes";
}

class Reference : public ::testing::TestWithParam<export_entry> {};

// Runs every length with every key size. `out_len` offers the canary area as well, so the call is
// told it may use that room and the test still requires it to be left alone.
TEST_P(Reference, SeparateBuffersMatchOpenSSLAndWriteNothingPastTheOutput) {
    const export_entry& fn = GetParam();
    std::mt19937_64 rng(0x5EED0001);
    for (int key_bits : kKeyBits) {
        for (std::size_t len : plain_lengths()) {
            SCOPED_TRACE(case_name(fn, key_bits, len));
            const reference_case c = make_case(fn, key_bits, len, rng);
            // The iv is passed by pointer; this copy shows whether the call changed the caller's
            // bytes, for example by storing its chaining value there.
            const bytes iv_before = c.iv;
            bytes out(c.expected.size() + kCanaryBytes, kCanary);
            std::int32_t out_len = static_cast<std::int32_t>(out.size());
            ASSERT_EQ(fn.call(qvtest::input_ptr(c.in), static_cast<std::int32_t>(c.in.size()),
                              out.data(), &out_len, key_bits, c.blob.data(), c.iv.data()),
                      STATUS_OK);
            // Checked before the ranges below, which use `out_len` as their end.
            ASSERT_EQ(out_len, static_cast<std::int32_t>(c.expected.size()));
            ASSERT_EQ(bytes(out.begin(), out.begin() + out_len), c.expected);
            ASSERT_EQ(bytes(out.begin() + out_len, out.end()), bytes(kCanaryBytes, kCanary));
            ASSERT_EQ(c.iv, iv_before);
        }
    }
}

TEST_P(Reference, InPlaceMatchesSeparateBuffers) {
    const export_entry& fn = GetParam();
    std::mt19937_64 rng(0x5EED0002);
    for (int key_bits : kKeyBits) {
        for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 32u, 48u, 100u, 4096u + 7u}) {
            SCOPED_TRACE(case_name(fn, key_bits, len));
            const reference_case c = make_case(fn, key_bits, len, rng);
            // The buffer holds the input and has room for the longer output.
            bytes buf(std::max(c.in.size(), c.expected.size()) + kCanaryBytes, kCanary);
            std::copy(c.in.begin(), c.in.end(), buf.begin());
            // Offers exactly the required room although the buffer is larger, so this test also
            // covers the smallest length for in-place calls.
            std::int32_t out_len = static_cast<std::int32_t>(required_length(fn, c));
            ASSERT_EQ(fn.call(buf.data(), static_cast<std::int32_t>(c.in.size()), buf.data(),
                              &out_len, key_bits, c.blob.data(), c.iv.data()),
                      STATUS_OK);
            ASSERT_EQ(out_len, static_cast<std::int32_t>(c.expected.size()));
            ASSERT_EQ(bytes(buf.begin(), buf.begin() + out_len), c.expected);
            // Only the last byte is compared because the bytes right after the output may still
            // hold input: decrypting 32 bytes to 17 can leave ciphertext in bytes 17 to 31. The
            // last byte lies beyond both input and output.
            ASSERT_EQ(buf[buf.size() - 1], kCanary);
        }
    }
}

// The vector has no spare bytes at all. The lengths are a nearly empty block, a full one, and one
// byte short of two. A decrypting PKCS#7 function gets 16 bytes of room for the 1-byte case and
// reports 1.
TEST_P(Reference, AnOutputBufferOfExactlyTheRequiredLengthIsEnough) {
    const export_entry& fn = GetParam();
    std::mt19937_64 rng(0x5EED0003);
    for (std::size_t len : {1u, 16u, 31u}) {
        SCOPED_TRACE(case_name(fn, 128, len));
        const reference_case c = make_case(fn, 128, len, rng);
        bytes out(required_length(fn, c), kCanary);
        std::int32_t out_len = static_cast<std::int32_t>(out.size());
        ASSERT_EQ(fn.call(qvtest::input_ptr(c.in), static_cast<std::int32_t>(c.in.size()),
                          out.data(), &out_len, 128, c.blob.data(), c.iv.data()),
                  STATUS_OK);
        out.resize(static_cast<std::size_t>(out_len));
        EXPECT_EQ(out, c.expected);
    }
}

// The entry names become part of the test names, so they must be unique and contain only
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(AllExports, Reference, ::testing::ValuesIn(qvtest::kExportTable),
                         [](const auto& p) { return p.param.name; });

// partner is the function that undoes `fn`.
const export_entry& partner(const export_entry& fn) {
    // The pair has the same mode and padding rule and the opposite direction. If the table lacks
    // one, the exception names the function concerned.
    for (const auto& other : qvtest::kExportTable)
        if (other.cbc == fn.cbc && other.pkcs7 == fn.pkcs7 && other.encrypting != fn.encrypting)
            return other;
    throw std::logic_error(std::string("no partner for ") + fn.name);
}

// Uses only the exports themselves, without OpenSSL, so it checks that the two directions agree
// with each other and that each accepts the blob built for it.
TEST(RoundTrip, DecryptingTheOutputOfEveryEncryptingFunctionGivesThePlaintextBack) {
    std::mt19937_64 rng(0x5EED0004);
    for (const auto& enc : qvtest::kExportTable) {
        if (!enc.encrypting) continue;
        const export_entry& dec = partner(enc);
        for (int key_bits : kKeyBits) {
            for (std::size_t len : {0u, 5u, 16u, 33u, 1000u}) {
                SCOPED_TRACE(case_name(enc, key_bits, len));
                const bytes key = qvtest::random_bytes(rng, static_cast<std::size_t>(key_bits / 8));
                const bytes iv = qvtest::random_bytes(rng, 16);
                const bytes plain = qvtest::random_bytes(rng, len);
                const bytes enc_blob =
                    qvtest::make_blob(qvtest::build_encodings(), direction_of(enc), key);
                const bytes dec_blob =
                    qvtest::make_blob(qvtest::build_encodings(), direction_of(dec), key);
                // Enough for both padding rules: 1000 bytes become 1008, and 16 bytes with PKCS#7
                // become 32. It is also never empty, so `cipher.data()` can be passed on when the
                // ciphertext has length 0.
                bytes cipher(len + 16);
                std::int32_t cipher_len = static_cast<std::int32_t>(cipher.size());
                ASSERT_EQ(
                    enc.call(qvtest::input_ptr(plain), static_cast<std::int32_t>(len),
                             cipher.data(), &cipher_len, key_bits, enc_blob.data(), iv.data()),
                    STATUS_OK);
                // The extra byte keeps the vector from being empty when an unpadded function
                // encrypts nothing; `back_len` still offers only `cipher_len` bytes.
                bytes back(static_cast<std::size_t>(cipher_len) + 1);
                std::int32_t back_len = cipher_len;
                ASSERT_EQ(dec.call(cipher.data(), cipher_len, back.data(), &back_len, key_bits,
                                   dec_blob.data(), iv.data()),
                          STATUS_OK);
                back.resize(static_cast<std::size_t>(back_len));
                // Without PKCS#7 nothing records the original length, so the zero fill comes back
                // with the text.
                EXPECT_EQ(back, enc.pkcs7 ? plain : qvtest::zero_filled(plain));
            }
        }
    }
}

}  // namespace
