// The quvelora command on several threads: every thread count gives the
// bytes of one thread and of the test support's AES reference, for every
// mode, padding and key size, at sizes around the pieces each thread takes;
// failures still leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/command_fixture.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using args = arguments;

const std::string kIv = "8899aabbccddeeff0011223344556677";
// Small pieces, so that a few KiB of input spread over every thread and
// make each thread take several pieces in turn.
constexpr std::size_t kChunk = 64;
const std::vector<std::string> kThreadCounts = {"1", "2", "3", "16"};

class QuveloraThreads : public cipher_fixture {
  protected:
    QuveloraThreads() : cipher_fixture(QUVELORA_CLI_PATH, QUVELORA_TEST_TMPDIR, kIv) {}

    static void SetUpTestSuite() { write_key_sets(QUVELORA_TEST_TMPDIR, 20261224); }
};

// Sizes just below, at and above one piece, the three pieces that three
// threads take at once, and enough pieces that every thread comes back for
// more while earlier ones still wait to be written.
std::vector<cipher_case> thread_cases() {
    std::vector<std::size_t> sizes;
    for (std::size_t pieces : {0u, 1u, 3u, 37u})
        for (std::size_t size :
             {pieces * kChunk - 1, pieces * kChunk, pieces * kChunk + 1, pieces * kChunk + 16})
            if (size != static_cast<std::size_t>(-1)) sizes.push_back(size);
    return cipher_cases(sizes);
}

class QuveloraThreadCounts : public QuveloraThreads,
                             public ::testing::WithParamInterface<cipher_case> {};

TEST_P(QuveloraThreadCounts, EveryThreadCountGivesTheReferenceBytes) {
    const cipher_case c = GetParam();
    const key_set& k = keys_[c.size % 3];
    std::mt19937_64 rng(seed_of(c));
    const bytes plain = random_bytes(rng, c.size);
    write_bytes(path("plain"), plain);
    const bytes cipher = expected_cipher(c.mode, c.pad, k, plain);
    const bytes back = c.pad == padding::pkcs7 ? plain : zero_filled(plain);
    write_bytes(path("cipher"), cipher);
    const args chunk = {"--chunk-size", std::to_string(kChunk)};

    for (const std::string& threads : kThreadCounts) {
        SCOPED_TRACE("--threads " + threads);
        const args t = chunk + args{"--threads", threads};
        const auto enc =
            run(cipher_args(direction::encrypt, c.mode, c.pad, k) + t + files("plain", "out"));
        ASSERT_EQ(enc.exit_code, 0) << enc.err;
        EXPECT_EQ(enc.err, "");
        EXPECT_EQ(read_bytes(path("out")), cipher);
        const auto dec =
            run(cipher_args(direction::decrypt, c.mode, c.pad, k) + t + files("cipher", "out"));
        ASSERT_EQ(dec.exit_code, 0) << dec.err;
        EXPECT_EQ(dec.err, "");
        EXPECT_EQ(read_bytes(path("out")), back);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, QuveloraThreadCounts, ::testing::ValuesIn(thread_cases()),
                         cipher_case_name);

// A pipe has no size to split by: the pieces follow the reads, and
// decryption still tells the last piece only once the pipe ends.
TEST_F(QuveloraThreads, PipesOnManyThreads) {
    const key_set& k = keys_[1];
    std::mt19937_64 rng(5);
    const bytes plain = random_bytes(rng, 50 * kChunk);
    const bytes cipher = expected_cipher(cipher_mode::ecb, padding::pkcs7, k, plain);
    const args t = {"--chunk-size", std::to_string(kChunk), "--threads", "16"};
    process_options piped;
    piped.input.assign(plain.begin(), plain.end());
    const auto enc =
        run(cipher_args(direction::encrypt, cipher_mode::ecb, padding::pkcs7, k) + t, piped);
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    EXPECT_EQ(bytes(enc.out.begin(), enc.out.end()), cipher);
    piped.input = enc.out;
    const auto dec =
        run(cipher_args(direction::decrypt, cipher_mode::ecb, padding::pkcs7, k) + t, piped);
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(bytes(dec.out.begin(), dec.out.end()), plain);
}

// A ciphertext of many pieces that fails only in its last one, while the
// pieces before it were finished by other threads: as on one thread, the
// existing output stays as it was, nothing else appears, and the message is
// the one of the failure.
enum class damage {
    // ECB: the last block is replaced by the encryption of a block ending in
    // a zero byte, which is never a padding byte.
    zero_padding_block,
    // CBC: flipping bit 5 of the last byte of the next-to-last block flips
    // the same bit of the padding byte, 0x10 -> 0x30.
    flipped_chain_bit,
    // The last byte is dropped, leaving a partial block.
    cut,
};

struct failure_case {
    const char* name;
    cipher_mode mode;
    damage how;
    const char* message;
};

const failure_case kFailureCases[] = {
    {"EcbBadPadding", cipher_mode::ecb, damage::zero_padding_block, "bad padding"},
    {"CbcBadPadding", cipher_mode::cbc, damage::flipped_chain_bit, "bad padding"},
    {"EcbPartialBlock", cipher_mode::ecb, damage::cut, "not a whole number of 16-byte blocks"},
    {"CbcPartialBlock", cipher_mode::cbc, damage::cut, "not a whole number of 16-byte blocks"},
};

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

class QuveloraThreadFailure : public QuveloraThreads,
                              public ::testing::WithParamInterface<failure_case> {};

TEST_P(QuveloraThreadFailure, LastPieceFailsAndNothingIsWritten) {
    const failure_case& c = GetParam();
    const key_set& k = keys_[2];
    std::mt19937_64 rng(13);
    const bytes plain = random_bytes(rng, 200 * kChunk);
    bytes cipher = expected_cipher(c.mode, padding::pkcs7, k, plain);
    switch (c.how) {
        case damage::zero_padding_block: {
            const bytes block =
                reference_ecb(direction::encrypt, k.key, bytes(16, 0), padding::zero_fill);
            std::copy(block.begin(), block.end(), cipher.end() - 16);
            break;
        }
        case damage::flipped_chain_bit:
            cipher[cipher.size() - 17] ^= 0x20;
            break;
        case damage::cut:
            cipher.pop_back();
            break;
    }
    write_bytes(path("cipher"), cipher);
    write_bytes(path("out"), bytes{'o', 'l', 'd'});
    const auto before = listing(dir());

    for (const std::string& threads : kThreadCounts) {
        SCOPED_TRACE("--threads " + threads);
        const auto r = run(cipher_args(direction::decrypt, c.mode, padding::pkcs7, k) +
                           args{"--chunk-size", std::to_string(kChunk), "--threads", threads} +
                           files("cipher", "out"));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << r.err;
        EXPECT_EQ(read_text(path("out")), "old");
        EXPECT_EQ(listing(dir()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuveloraThreadFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<failure_case>& param) {
                             return std::string(param.param.name);
                         });

// A write that fails while pieces are still being read and ciphered
// (/dev/full takes nothing) stops the reader and every thread: exit code 2
// and one line naming the output and the cause, at every thread count and
// in each way the pieces go (encryption, and decryption holding one back).
TEST_F(QuveloraThreads, FailedWriteStopsEveryThread) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const key_set& k = keys_[0];
    std::mt19937_64 rng(17);
    const bytes plain = random_bytes(rng, 200 * kChunk);
    write_bytes(path("plain"), plain);
    const struct {
        direction dir;
        cipher_mode mode;
    } kWays[] = {{direction::encrypt, cipher_mode::ecb},
                 {direction::decrypt, cipher_mode::ecb},
                 {direction::decrypt, cipher_mode::cbc}};
    process_options options;
    // A writer that failed without telling the reader leaves it waiting for
    // a piece forever.
    options.timeout = std::chrono::seconds(60);
    for (const auto& way : kWays) {
        const bool enc = way.dir == direction::encrypt;
        if (!enc) write_bytes(path("cipher"), expected_cipher(way.mode, padding::pkcs7, k, plain));
        for (const std::string& threads : kThreadCounts) {
            SCOPED_TRACE(std::string(enc ? "encrypt" : "decrypt") +
                         (way.mode == cipher_mode::cbc ? " cbc" : " ecb") + ", --threads " +
                         threads);
            const auto r =
                run(cipher_args(way.dir, way.mode, padding::pkcs7, k) +
                        args{"--chunk-size", std::to_string(kChunk), "--threads", threads, "--in",
                             path(enc ? "plain" : "cipher").string(), "--out", "/dev/full"},
                    options);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_NE(r.err.find("/dev/full: No space left on device"), std::string::npos) << r.err;
            EXPECT_EQ(count_lines(r.err), 1) << r.err;
        }
    }
}

// --threads takes a whole number from 1 to the cap, and refuses anything
// else before reading any input, in one line.
TEST_F(QuveloraThreads, ThreadCountIsChecked) {
    write_bytes(path("plain"), bytes(100, 7));
    const key_set& k = keys_[0];
    for (const char* bad :
         {"0", "-1", "+2", "2.5", "x", "", "257", "4294967297", "99999999999999999999999999"}) {
        SCOPED_TRACE(bad);
        const auto r = run(cipher_args(direction::encrypt, cipher_mode::ecb, padding::pkcs7, k) +
                           args{"--threads", bad} + files("plain", "out"));
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("--threads must be a whole number from 1 to 256"), std::string::npos)
            << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << r.err;
        EXPECT_FALSE(fs::exists(path("out")));
    }
    for (const char* good : {"1", "256"}) {
        SCOPED_TRACE(good);
        const auto r = run(cipher_args(direction::encrypt, cipher_mode::ecb, padding::pkcs7, k) +
                           args{"--threads", good} + files("plain", "out"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_bytes(path("out")),
                  expected_cipher(cipher_mode::ecb, padding::pkcs7, k, bytes(100, 7)));
    }
}

}  // namespace
}  // namespace qvtest
