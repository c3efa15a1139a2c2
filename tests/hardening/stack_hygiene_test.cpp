// After a call returns, the stack it used must not hold the unmasked round
// keys or plain blocks any more. The test fills a stretch of stack, makes
// the call, and copies the now-dead stretch below its own frame before
// anything else can run there; then it searches the copy. A positive control
// leaves a pattern on the stack on purpose and must be found, so a pass
// means the scan looked where the call's frames were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "secret_scan.h"
#include "support/export_expectations.h"
#include "support/stack_scan.h"

namespace qvtest {
namespace {

#if QVTEST_CAN_SCAN_STACK
__attribute__((noinline)) void leave_on_stack(const bytes& pattern) {
    std::uint8_t local[64] = {};
    std::copy(pattern.begin(), pattern.end(), local);
    // Claim to read the buffer so the stores stay, and then leave it.
    __asm__ __volatile__("" : : "r"(local) : "memory");
}

// leave_deep leaves the pattern a few kilobytes further down, as deep as a
// call with large locals would.
__attribute__((noinline)) void leave_deep(const bytes& pattern) {
    volatile std::uint8_t frame[6000];
    for (std::size_t i = 0; i < sizeof frame; i += 512) frame[i] = 1;
    leave_on_stack(pattern);
    frame[0] = 2;
}

// plain_blocks lists the plain blocks of a call: the padded plaintext block
// by block and, for CBC, each block XORed with its chaining value (what the
// cipher itself sees, or produces before the chaining is undone).
std::vector<secret> plain_blocks(const export_entry& fn, const bytes& padded,
                                 const bytes& ciphertext, const bytes& iv) {
    std::vector<secret> blocks;
    for (std::size_t b = 0; b * 16 < padded.size(); ++b) {
        const bytes block(padded.begin() + static_cast<std::ptrdiff_t>(16 * b),
                          padded.begin() + static_cast<std::ptrdiff_t>(16 * b + 16));
        blocks.push_back({"plain block " + std::to_string(b), block});
        if (fn.cbc) {
            bytes whitened = block;
            for (std::size_t j = 0; j < 16; ++j)
                whitened[j] ^= b == 0 ? iv[j] : ciphertext[16 * (b - 1) + j];
            blocks.push_back({"whitened block " + std::to_string(b), whitened});
        }
    }
    return blocks;
}

// pad is the plaintext as the cipher sees it: zero fill or PKCS#7.
bytes pad(const export_entry& fn, const bytes& plain) {
    if (!fn.pkcs7) return zero_filled(plain);
    bytes out = plain;
    const auto p = static_cast<std::uint8_t>(16 - plain.size() % 16);
    out.insert(out.end(), p, p);
    return out;
}

TEST(StackHygiene, TheScanFindsAPatternThatACalleeLeftBehind) {
    std::mt19937_64 rng(0x5CA7);
    const bytes pattern = random_bytes(rng, 48);
    const std::vector<secret> wanted = {{"pattern", pattern}};
    EXPECT_EQ(found_in(dead_stack_after([&] { leave_on_stack(pattern); }), wanted).size(), 1u);
    EXPECT_EQ(found_in(dead_stack_after([&] { leave_deep(pattern); }), wanted).size(), 1u);
    EXPECT_TRUE(found_in(dead_stack_after([] {}), wanted).empty());
}

class StackHygiene : public ::testing::TestWithParam<export_entry> {};

TEST_P(StackHygiene, NoRoundKeyOrPlainBlockIsLeftOnTheStack) {
    const export_entry& fn = GetParam();
    std::mt19937_64 rng(0x57AC0000u + static_cast<unsigned>(std::string_view(fn.name).size()));
    // Five blocks take the single-block path, forty the bulk path where the
    // CPU has one.
    for (std::size_t plain_len : {16u * 4 + 11, 16u * 40 + 3})
        for (int key_bits : {128, 192, 256}) {
            for (bool in_place : {false, true}) {
                SCOPED_TRACE(std::string(fn.name) + " AES-" + std::to_string(key_bits) +
                             (in_place ? " in place " : " ") + std::to_string(plain_len) +
                             " bytes");
                const bytes key = random_bytes(rng, static_cast<std::size_t>(key_bits / 8));
                const bytes iv = random_bytes(rng, 16);
                const bytes plain = random_bytes(rng, plain_len);
                const bytes blob = make_blob(build_encodings(), direction_of(fn), key);
                const bytes padded = pad(fn, plain);
                const bytes ciphertext =
                    fn.cbc ? reference_cbc(direction::encrypt, key, iv, padded, padding::zero_fill)
                           : reference_ecb(direction::encrypt, key, padded, padding::zero_fill);
                const bytes& in = fn.encrypting ? plain : ciphertext;
                const bytes& want = fn.encrypting ? ciphertext : (fn.pkcs7 ? plain : padded);

                std::vector<secret> secrets = round_keys_of(blob, key_bits);
                for (secret& s : plain_blocks(fn, padded, ciphertext, iv)) secrets.push_back(s);

                bytes buf(padded.size() + 16, 0);
                std::copy(in.begin(), in.end(), buf.begin());
                bytes out(buf.size(), 0);
                std::int32_t out_len = static_cast<std::int32_t>(buf.size());
                std::int32_t status = -1;
                const bytes region = dead_stack_after([&] {
                    std::uint8_t* dst = in_place ? buf.data() : out.data();
                    status = fn.call(buf.data(), static_cast<std::int32_t>(in.size()), dst,
                                     &out_len, key_bits, blob.data(), iv.data());
                });
                ASSERT_EQ(status, STATUS_OK);
                ASSERT_GE(untouched_below(region), 1024u)
                    << "the call used more stack than the scan covers";
                const bytes& result = in_place ? buf : out;
                ASSERT_EQ(bytes(result.begin(), result.begin() + out_len), want);
                for (const std::string& what : found_in(region, secrets))
                    ADD_FAILURE() << what << " is still on the stack after the call";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(AllExports, StackHygiene, ::testing::ValuesIn(kExportTable),
                         [](const ::testing::TestParamInfo<export_entry>& param) {
                             return param.param.name;
                         });
#else
TEST(StackHygiene, NeedsAnUninstrumentedX86_64Build) {
    GTEST_SKIP() << "the stack scan needs an uninstrumented x86-64 build";
}
#endif

}  // namespace
}  // namespace qvtest
