// PKCS#7 unpadding: which decrypted endings are refused, which pass (the
// count byte alone decides), and that a refused call leaves `out` alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "support/export_expectations.h"

namespace {

using qvtest::bytes;
using qvtest::direction;
using qvtest::export_entry;
using qvtest::padding;

// Fills output buffers before a call, so that bytes the call did not write can be recognised.
constexpr std::uint8_t kCanary = 0xC5;

// A plain text, already padded or deliberately mispadded, that is encrypted
// without padding and handed to the unpadding functions.
struct padding_case {
    const char* name;
    bytes plain;
    std::int32_t status;
    // The unpadded length on STATUS_OK.
    std::int32_t plain_len;
};

// Returns `len` bytes of 0x61 with the last ones replaced by `ending`, which must not be longer
// than `len`. block_ending(32, {0xAA, 0x00, 0x03}) is 29 filler bytes followed by those three.
bytes block_ending(std::size_t len, std::initializer_list<std::uint8_t> ending) {
    bytes b(len, 0x61);
    std::copy(ending.begin(), ending.end(), b.end() - static_cast<std::ptrdiff_t>(ending.size()));
    return b;
}

// Every plain text here is 0, 16 or 32 bytes long, so encrypting it without padding adds nothing
// and the chosen ending stays last. An accepted case loses as many bytes as its last byte says: 32
// - 3 = 29.
const padding_case kCases[] = {
    {"empty input", {}, ERR_BAD_PADDING, 0},
    {"count byte 0", block_ending(16, {0x00}), ERR_BAD_PADDING, 0},
    {"count byte 17", block_ending(16, {0x11}), ERR_BAD_PADDING, 0},
    {"count byte 0x20 fits in two blocks but exceeds one", block_ending(32, {0x20}),
     ERR_BAD_PADDING, 0},
    {"count byte 0xFF", block_ending(32, {0xFF}), ERR_BAD_PADDING, 0},
    {"count byte 1", block_ending(16, {0x01}), STATUS_OK, 15},
    {"a whole block of 0x10 leaves nothing", bytes(16, 0x10), STATUS_OK, 0},
    {"a whole block of 0x10 after one block",
     block_ending(32, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10}),
     STATUS_OK, 16},
    {"filler bytes other than the count are not compared", block_ending(32, {0xAA, 0x00, 0x03}),
     STATUS_OK, 29},
    {"count 16 with zero filler", block_ending(16, {0x10}), STATUS_OK, 0},
};

// Compares the text of the names, not the pointers. An unknown name throws, so a misspelt test
// parameter fails instead of running some other function.
const export_entry& find(const char* name) {
    for (const auto& fn : qvtest::kExportTable)
        if (std::string_view(fn.name) == name) return fn;
    throw std::logic_error(name);
}

class Unpadding : public ::testing::TestWithParam<const char*> {};

// Each case is encrypted by the reference implementation and then given to the unpadding export,
// once with separate buffers and once in place. The whole buffer is compared with its earlier
// state, so a write before a refusal is noticed in both arrangements.
TEST_P(Unpadding, RefusesBadCountBytesWithoutWritingAndAcceptsTheRest) {
    const export_entry& fn = find(GetParam());
    const bytes key = qvtest::from_hex("000102030405060708090a0b0c0d0e0f");
    const bytes iv = qvtest::from_hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
    const bytes blob = qvtest::make_blob(qvtest::build_encodings(), direction_of(fn), key);
    for (const padding_case& k : kCases) {
        SCOPED_TRACE(k.name);
        const bytes cipher =
            fn.cbc ? qvtest::reference_cbc(direction::encrypt, key, iv, k.plain, padding::zero_fill)
                   : qvtest::reference_ecb(direction::encrypt, key, k.plain, padding::zero_fill);
        const auto in_len = static_cast<std::int32_t>(cipher.size());
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(in_place ? "in place" : "separate buffers");
            // The 16 extra bytes give the empty case a real output buffer and leave bytes behind
            // the output to compare.
            bytes out(cipher.size() + 16, kCanary);
            if (in_place) std::copy(cipher.begin(), cipher.end(), out.begin());
            // Taken after the ciphertext is copied in, since for an in-place call the untouched
            // buffer contains the ciphertext and not just canaries.
            const bytes before = out;
            const std::uint8_t* in = in_place ? out.data() : qvtest::input_ptr(cipher);
            std::int32_t out_len = static_cast<std::int32_t>(out.size());
            const std::int32_t status =
                fn.call(in, in_len, out.data(), &out_len, 128, blob.data(), iv.data());
            ASSERT_EQ(status, k.status);
            if (status != STATUS_OK) {
                // A refusal still sets the length: for a two-block input it goes in as 48 and must
                // come back as 32, the size of the input.
                EXPECT_EQ(out_len, in_len);
                EXPECT_EQ(out, before) << "a refused call wrote to out";
                continue;
            }
            // Has to stop the test on a mismatch, because the ranges below use `out_len` as an
            // offset into both buffers.
            ASSERT_EQ(out_len, k.plain_len);
            EXPECT_EQ(bytes(out.begin(), out.begin() + out_len),
                      bytes(k.plain.begin(), k.plain.begin() + out_len));
            // The padding itself is not copied out: past the reported length
            // the buffer holds what it held before.
            EXPECT_EQ(bytes(out.begin() + out_len, out.end()),
                      bytes(before.begin() + out_len, before.end()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PaddedDecryption, Unpadding,
                         ::testing::Values("ecb_decrypt_pkcs7", "cbc_decrypt_pkcs7"),
                         [](const auto& p) { return std::string(p.param); });

TEST(Padding, EncryptionAlwaysAddsOneToSixteenBytesOfTheCount) {
    const bytes key(16, 0x07);
    const bytes iv(16, 0x09);
    for (const char* name : {"ecb_encrypt_pkcs7", "cbc_encrypt_pkcs7"}) {
        const export_entry& fn = find(name);
        const bytes blob = qvtest::make_blob(qvtest::build_encodings(), direction_of(fn), key);
        // Lengths on both sides of the block boundaries at 16 and 32, and the empty input, which
        // must still grow to one block.
        for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(len));
            const bytes plain(len, 0x33);
            bytes out(len + 32, kCanary);
            std::int32_t out_len = static_cast<std::int32_t>(out.size());
            ASSERT_EQ(fn.call(qvtest::input_ptr(plain), static_cast<std::int32_t>(len), out.data(),
                              &out_len, 128, blob.data(), iv.data()),
                      STATUS_OK);
            // A full last block gets another whole block: 15 bytes give 16, 16 give 32, 17 give 32
            // and 32 give 48.
            ASSERT_EQ(out_len, static_cast<std::int32_t>((len / 16 + 1) * 16));
            out.resize(static_cast<std::size_t>(out_len));
            // Decrypted without unpadding, so the padding bytes are still there to be looked at.
            const bytes decrypted =
                fn.cbc ? qvtest::reference_cbc(direction::decrypt, key, iv, out, padding::zero_fill)
                       : qvtest::reference_ecb(direction::decrypt, key, out, padding::zero_fill);
            // For 17 bytes of plain text the output has 32, so the count is 15, and the tail must
            // be 15 bytes of value 15. The parentheses in `bytes(pad, pad)` matter: braces would
            // make a vector of two elements.
            const std::uint8_t pad = static_cast<std::uint8_t>(out_len - static_cast<int>(len));
            EXPECT_EQ(bytes(decrypted.begin() + static_cast<std::ptrdiff_t>(len), decrypted.end()),
                      bytes(pad, pad));
        }
    }
}

}  // namespace
