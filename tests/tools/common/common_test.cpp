// The tools' support code: ChaCha and the generator built on it, SHA-256,
// hex text and file handling, checked against published vectors and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/chacha20_rng.h"
#include "common/command_line.h"
#include "common/files.h"
#include "common/free_space.h"
#include "common/hex.h"
#include "common/sha256.h"
#include "quvelora/chacha.h"
#include "quvelora/cpu.h"
#include "quvelora/os_random.h"
#include "support/test_support.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using quvelora::tools::chacha20_rng;

// Gives the permission bits, or 0 when stat fails, so a missing file cannot pass for mode 0600.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Bytes 01 02 03 04 give 0x04030201. Each byte is widened to 32 unsigned bits before its shift; as
// a plain int, a top byte of 0x80 or more would be shifted into the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// --- ChaCha ---------------------------------------------------------------

TEST(ChaCha, TwentyRoundsMatchRfc8439TestVector) {
    // RFC 8439, section 2.3.2: key 00..1f, nonce 000000090000004a00000000,
    // block counter 1.
    std::uint8_t key_bytes[32];
    for (int i = 0; i < 32; ++i) key_bytes[i] = static_cast<std::uint8_t>(i);
    const std::uint8_t nonce_bytes[12] = {0, 0, 0, 9, 0, 0, 0, 0x4a, 0, 0, 0, 0};
    std::array<std::uint32_t, 8> key{};
    std::array<std::uint32_t, 3> nonce{};
    // chacha_block takes words, so the byte strings are packed little endian first: key word 0 is
    // 0x03020100 and nonce word 0 is 0x09000000.
    for (int i = 0; i < 8; ++i) key[i] = le32(key_bytes + 4 * i);
    for (int i = 0; i < 3; ++i) nonce[i] = le32(nonce_bytes + 4 * i);
    bytes out(64);
    quvelora::chacha_block(key.data(), 1, nonce.data(), out.data(), quvelora::kChaCha20Rounds);
    EXPECT_EQ(quvelora::tools::to_hex(out.data(), out.size()),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

TEST(ChaCha, EightRoundsMatchThePublishedTestVector) {
    // The first block of ChaCha8 under the all-zero 256-bit key and nonce
    // (test case 1 of draft-strombergson-chacha-test-vectors, whose 64-bit
    // counter and nonce are RFC 8439's words when all are zero).
    const std::uint32_t key[8] = {};
    const std::uint32_t nonce[3] = {};
    bytes out(64);
    // Zero words read the same in either byte order, so this vector checks the rounds and the
    // output layout, not the packing of key and nonce.
    quvelora::chacha_block(key, 0, nonce, out.data(), quvelora::kChaCha8Rounds);
    EXPECT_EQ(quvelora::tools::to_hex(out.data(), out.size()),
              "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
              "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42");
}

// The eight-block AVX2 function is the scalar one for eight counters, at
// both round counts, with the nonce in every block and a counter run that
// crosses a byte carry.
TEST(ChaCha, EightBlocksWithAvx2EqualEightScalarBlocks) {
#if QUVELORA_X86_64
    // The check has to come before the call: AVX2 instructions fault on a CPU that lacks them.
    if (!quvelora::cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
    std::mt19937_64 rng(0xC8);
    std::uint32_t key[8];
    std::uint32_t nonce[3];
    for (auto& w : key) w = static_cast<std::uint32_t>(rng());
    for (auto& w : nonce) w = static_cast<std::uint32_t>(rng());
    for (int rounds : {quvelora::kChaCha8Rounds, quvelora::kChaCha20Rounds}) {
        // From 0xFB the counters run to 0x102, so the carry out of the low byte falls between the
        // fifth block (0xFF) and the sixth (0x100).
        for (std::uint32_t counter : {0u, 0xFBu, 0x12345678u}) {
            bytes vector(512), scalar(512);
            quvelora::chacha_blocks8(key, counter, nonce, vector.data(), rounds);
            // Block b of the expected output lies at offset 64 * b and uses counter + b, which
            // fixes the order in which the vector function must store its blocks.
            for (std::uint32_t b = 0; b < 8; ++b)
                quvelora::chacha_block(key, counter + b, nonce, scalar.data() + 64 * b, rounds);
            EXPECT_EQ(vector, scalar) << rounds << " rounds from counter " << counter;
        }
    }
#else
    GTEST_SKIP() << "the AVX2 ChaCha is built for x86-64 only";
#endif
}

// The generator's byte stream is the ChaCha20 keystream from block 0 on; a
// stream that skipped or repeated a block would show here.
TEST(ChaCha20Rng, ByteStreamEqualsOpenSslKeystream) {
    std::mt19937_64 rng(2026);
    for (int trial = 0; trial < 4; ++trial) {
        const bytes key = random_bytes(rng, 32);
        const bytes nonce = random_bytes(rng, 12);
        // 337 bytes: five whole blocks and 17 bytes of a sixth, so the stream has to move on to a
        // new block five times and end inside one.
        constexpr int kLen = 64 * 5 + 17;
        bytes iv(16, 0);  // OpenSSL: 32-bit counter (little endian), then the nonce
        // The first four bytes stay zero, which starts OpenSSL's counter at block 0.
        std::copy(nonce.begin(), nonce.end(), iv.begin() + 4);
        // ChaCha20 XORs its keystream into the input, so encrypting zeros yields the keystream
        // itself.
        const bytes zeros(kLen, 0);
        bytes expected(kLen);
        int n = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv.data()), 1);
        ASSERT_EQ(EVP_EncryptUpdate(ctx, expected.data(), &n, zeros.data(), kLen), 1);
        EVP_CIPHER_CTX_free(ctx);
        // A stream cipher holds nothing back for a final call, so one update must deliver the
        // whole length.
        ASSERT_EQ(n, kLen);

        chacha20_rng stream(key.data(), nonce.data());
        bytes got(kLen);
        for (auto& b : got) b = stream.next_byte();
        EXPECT_EQ(got, expected) << "trial " << trial;
    }
}

TEST(ChaCha20Rng, SameKeyAndNonceGiveTheSameValuesAndAnyChangeDiffers) {
    std::uint8_t key[32] = {}, nonce[12] = {};
    key[5] = 0x5A;
    auto draw = [](const std::uint8_t* k, const std::uint8_t* n) {
        chacha20_rng g(k, n);
        std::vector<std::uint32_t> v;
        // Even steps draw a bounded value and odd steps a raw word, so both kinds of draw are
        // compared, and so is their effect on each other's position in the stream.
        for (int i = 0; i < 64; ++i) v.push_back(i % 2 ? g.next_u32() : g.uniform(1000));
        return v;
    };
    const auto first = draw(key, nonce);
    EXPECT_EQ(draw(key, nonce), first);
    std::uint8_t other_key[32], other_nonce[12];
    std::copy(key, key + 32, other_key);
    std::copy(nonce, nonce + 12, other_nonce);
    // One flipped bit in the last byte shows that the key and the nonce are used to their ends. By
    // chance alone, 64 equal draws are out of the question.
    other_key[31] ^= 1;
    other_nonce[11] ^= 1;
    EXPECT_NE(draw(other_key, nonce), first);
    EXPECT_NE(draw(key, other_nonce), first);
}

TEST(ChaCha20Rng, NextU32IsTheNextFourBytesLittleEndian) {
    const std::uint8_t key[32] = {1, 2, 3}, nonce[12] = {4};
    // Two generators with the same key and nonce run side by side, one read by words and the other
    // by bytes. The 40 words are 160 bytes, so the comparison passes the block ends at 64 and 128.
    chacha20_rng words(key, nonce), bytes_of(key, nonce);
    for (int i = 0; i < 40; ++i) {
        std::uint8_t b[4];
        for (auto& x : b) x = bytes_of.next_byte();
        ASSERT_EQ(words.next_u32(), le32(b)) << "word " << i;
    }
}

TEST(ChaCha20Rng, UniformStaysBelowItsBoundAndReachesEveryValue) {
    const std::uint8_t key[32] = {9}, nonce[12] = {};
    chacha20_rng g(key, nonce);
    // For the largest bound here, 256, a value is expected about 78 times in 20000 draws, so a
    // count of zero means an unreachable value. The key is fixed, so the outcome is the same in
    // each run.
    for (std::uint32_t bound : {1u, 2u, 3u, 10u, 16u, 17u, 255u, 256u}) {
        std::vector<int> seen(bound, 0);
        for (int i = 0; i < 20000; ++i) {
            const std::uint32_t v = g.uniform(bound);
            // This must stop the test before v is used as an index into seen.
            ASSERT_LT(v, bound);
            ++seen[v];
        }
        for (std::uint32_t v = 0; v < bound; ++v) EXPECT_GT(seen[v], 0) << v << " of " << bound;
    }
    // These ranges are too large to cover, so the upper limit alone is checked. 0x80000001 is just
    // above 2^31: one whole copy of its range fits into 32 bits, and almost half of the raw words
    // lie beyond it.
    for (std::uint32_t bound : {1000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        for (int i = 0; i < 2000; ++i) ASSERT_LT(g.uniform(bound), bound);
    }
}

TEST(ChaCha20Rng, UniformHasNoModuloBias) {
    const std::uint8_t key[32] = {0x42}, nonce[12] = {7};
    chacha20_rng g(key, nonce);
    // Ten residues: a chi-square over 9 degrees of freedom stays far below 30
    // for a uniform draw (p < 0.0005 above it).
    std::array<int, 10> counts{};
    constexpr int kDraws = 100000;
    for (int i = 0; i < kDraws; ++i) ++counts[g.uniform(10)];
    double chi2 = 0;
    // The expected count per residue is 10000, so a count of 10100 adds 100 * 100 / 10000 = 1 to
    // the sum.
    for (int c : counts) chi2 += (c - kDraws / 10.0) * (c - kDraws / 10.0) / (kDraws / 10.0);
    EXPECT_LT(chi2, 30.0);

    // With bound 3 * 2^30, plain `v % bound` would put half of all draws
    // below 2^30 instead of a third.
    int low = 0;
    constexpr int kBiasDraws = 30000;
    // A plain remainder would fold the words from 0xC0000000 up onto 0 to 0x3FFFFFFF, giving each
    // low result two sources and the others one.
    for (int i = 0; i < kBiasDraws; ++i) low += g.uniform(0xC0000000u) < 0x40000000u;
    // For a fair draw the standard deviation of this share is about 0.0027, so 0.02 leaves wide
    // room for chance while a share of one half is far outside.
    EXPECT_NEAR(low / double(kBiasDraws), 1.0 / 3, 0.02);
}

TEST(OsRandom, FillsBuffersThatDiffer) {
    // Both buffers start as zeros, so a call that reports success without writing is caught by the
    // comparisons below.
    bytes a(32, 0), b(32, 0);
    ASSERT_TRUE(quvelora::os_random_fill(a.data(), a.size()));
    ASSERT_TRUE(quvelora::os_random_fill(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_NE(a, bytes(32, 0));
}

// --- SHA-256 --------------------------------------------------------------

std::string hex_digest(const quvelora::tools::sha256_digest& d) {
    return quvelora::tools::to_hex(d.data(), d.size());
}

// The empty message is padding alone, and the 56-byte message leaves no room for the length field
// in its first block, so its padding runs into a second.
TEST(Sha256, Fips180Vectors) {
    const struct {
        std::string message, digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_digest(quvelora::tools::sha256_of(c.message.data(), c.message.size())),
                  c.digest)
            << '"' << c.message << '"';
    }
}

// Every length around the padding boundaries (55/56 and 64 bytes per block).
TEST(Sha256, AgreesWithOpenSslForEveryLengthUpTo300) {
    std::mt19937_64 rng(256);
    const bytes message = random_bytes(rng, 300);
    // The end is inclusive, so the lengths run from 0 to 300, each a prefix of the same message.
    for (std::size_t len = 0; len <= message.size(); ++len) {
        quvelora::tools::sha256_digest expected{};
        unsigned int n = 0;
        ASSERT_EQ(EVP_Digest(message.data(), len, expected.data(), &n, EVP_sha256(), nullptr), 1);
        ASSERT_EQ(quvelora::tools::sha256_of(message.data(), len), expected) << "length " << len;
    }
}

TEST(Sha256, ChunkedUpdatesEqualOneShot) {
    std::mt19937_64 rng(3);
    const bytes message = random_bytes(rng, 200);
    const auto whole = quvelora::tools::sha256_of(message.data(), message.size());
    // The points sit on both sides of the padding limit at 56 and the block ends at 64 and 128,
    // plus both ends of the message.
    const std::size_t points[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 199, 200};
    for (std::size_t a : points) {
        for (std::size_t b : points) {
            // The pieces need a <= b; otherwise b - a would wrap around to a huge length.
            if (b < a) continue;
            quvelora::tools::sha256 h;
            // With a = 0, a = b or b = 200 one of the three updates is empty, and it must leave
            // the digest unchanged.
            h.update(message.data(), a);
            h.update(message.data() + a, b - a);
            h.update(message.data() + b, message.size() - b);
            EXPECT_EQ(h.finish(), whole) << "split at " << a << " and " << b;
        }
    }
    quvelora::tools::sha256 bytewise;
    // Single bytes take the hash through each fill level of a partly filled block.
    for (std::uint8_t b : message) bytewise.update(&b, 1);
    EXPECT_EQ(bytewise.finish(), whole);
}

// --- hex ------------------------------------------------------------------

// parsed_hex is parse_hex's result as comparable bytes.
std::optional<bytes> parsed_hex(std::string_view text) {
    const auto parsed = quvelora::tools::parse_hex(text);
    // Keeps refused text apart from empty text, which parses successfully to zero bytes.
    if (!parsed) return std::nullopt;
    return bytes(parsed->data(), parsed->data() + parsed->size());
}

// The last case passes its length explicitly; without it the string would end at the NUL and test
// "0" again.
TEST(Hex, ParseTable) {
    const struct {
        std::string text;
        std::optional<bytes> expected;
    } cases[] = {
        {"", bytes{}},
        {"00", bytes{0x00}},
        {"00ff7f80", bytes{0x00, 0xFF, 0x7F, 0x80}},
        {"ABCDEF", bytes{0xAB, 0xCD, 0xEF}},
        {"aBcD", bytes{0xAB, 0xCD}},
        {"0123456789", bytes{0x01, 0x23, 0x45, 0x67, 0x89}},
        {"abc", std::nullopt},   // odd count
        {"0", std::nullopt},     // odd count
        {"0g", std::nullopt},    // not a digit
        {"g0", std::nullopt},    // high digit bad
        {"0x00", std::nullopt},  // no prefix
        {"-1", std::nullopt},
        {" 00", std::nullopt},  // parse_hex trims nothing: that is trim_line's job
        {"00 ", std::nullopt},
        {"0 0", std::nullopt},
        {"00\n", std::nullopt},
        {"00\r\n", std::nullopt},
        {std::string("0\0", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing optionals checks acceptance and bytes together: a refused text matches nullopt
        // and nothing else.
        EXPECT_EQ(parsed_hex(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(Hex, TrimLineDropsTrailingBlanksAndALeadingByteOrderMark) {
    // The literals are split after the byte order mark because a hex escape takes in all hex
    // digits that follow: "\xBFab" would be read as one oversized escape. The cases also pin that
    // leading blanks stay, and that a mark is dropped when it is complete and at the very start.
    const struct {
        std::string text, expected;
    } cases[] = {
        {"", ""},
        {"ab", "ab"},
        {"ab\n", "ab"},
        {"ab\r\n", "ab"},
        {"ab \r\n\n", "ab"},
        {"ab  ", "ab"},
        {"\n\r ", ""},
        {" ab", " ab"},
        {"ab\t", "ab"},
        {"ab\t\r\n", "ab"},
        {"\tab", "\tab"},
        {"a\tb", "a\tb"},
        {"\xEF\xBB\xBF"
         "ab\r\n",
         "ab"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB"
         "ab",
         "\xEF\xBB"
         "ab"},
        {"ab\xEF\xBB\xBF", "ab\xEF\xBB\xBF"},
        {" \xEF\xBB\xBF"
         "ab",
         " \xEF\xBB\xBF"
         "ab"},
        {"a b\n", "a b"},
        {"ab\n\ncd", "ab\n\ncd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quvelora::tools::trim_line(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(Hex, FormatIsLowerCaseAndRoundTrips) {
    // 0x00 and 0x0F show that small bytes keep their leading zero digit; without it the text would
    // have an odd count and parse_hex would refuse it.
    const bytes data = {0x00, 0x0F, 0xA0, 0xFF, 0x5c};
    EXPECT_EQ(quvelora::tools::to_hex(data.data(), data.size()), "000fa0ff5c");
    EXPECT_EQ(quvelora::tools::to_hex(data.data(), 0), "");
    std::mt19937_64 rng(11);
    for (std::size_t n : {1u, 16u, 33u}) {
        const bytes b = random_bytes(rng, n);
        // An odd byte count such as 33 still gives an even count of digits, 66, so the round trip
        // must succeed.
        EXPECT_EQ(parsed_hex(quvelora::tools::to_hex(b.data(), b.size())), b);
    }
}

// --- files ----------------------------------------------------------------

TEST(WriteFileAtomic, CreatesAnOwnerOnlyFileAndNoLeftovers) {
    // The directory starts empty, which lets the entry count at the end reveal a leftover
    // temporary file.
    const fs::path dir = scratch_dir(QUVELORA_TEST_TMPDIR);
    const fs::path path = dir / "secret.bin";
    const bytes data = {1, 2, 3, 0, 255};
    std::string error;
    const mode_t old_mask = ::umask(0);  // a permissive umask must not widen the mode
    const bool ok =
        quvelora::tools::write_file_atomic(path.string(), data.data(), data.size(), error);
    ::umask(old_mask);
    // The umask belongs to the whole process, so it is restored before this assertion, which
    // leaves the test on failure.
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(read_bytes(path), data);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, ReplacesAnExistingLongerFileEntirely) {
    const fs::path dir = scratch_dir(QUVELORA_TEST_TMPDIR);
    const fs::path path = dir / "out.bin";
    // The old content is longer than the new, so a write over it without truncation would leave a
    // tail of 'x'.
    write_text(path, std::string(5000, 'x'));
    // The old file is readable by group and others (0644), so the 0600 expected below cannot be
    // carried over from it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    const bytes data = {'n', 'e', 'w'};
    std::string error;
    ASSERT_TRUE(quvelora::tools::write_file_atomic(path.string(), data.data(), data.size(), error))
        << error;
    EXPECT_EQ(read_bytes(path), data);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, MissingDirectoryFailsWithAMessageAndWritesNothing) {
    const fs::path dir = scratch_dir(QUVELORA_TEST_TMPDIR);
    const fs::path path = dir / "no-such-dir" / "out.bin";
    const bytes data = {1};
    std::string error;
    EXPECT_FALSE(
        quvelora::tools::write_file_atomic(path.string(), data.data(), data.size(), error));
    // The message must hold the full target path, not just the name of the missing directory.
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    // An empty root shows that the missing parent was not created on the way.
    EXPECT_TRUE(fs::is_empty(dir));
}

#if defined(__linux__)
// The room counts only with its margin (an eighth more and 16 MiB), after
// what the file system already holds: on an empty 64 MiB tmpfs 48 MiB fit
// but are not clear.
TEST(RoomIsClear, NeedsTheOutputAndItsMarginFree) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const fs::path dir = scratch_dir(QUVELORA_TEST_TMPDIR);
    // Root alone may not be enough, as in a container without the right to mount, so a refused
    // mount skips the test too.
    if (::mount("qvtest", dir.c_str(), "tmpfs", 0, "size=64M") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Opened after the mount, so the descriptor refers to the tmpfs and not to the directory
    // beneath it. It has to be closed before the unmount, which is refused while the file system
    // is in use.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    constexpr long long kMiB = 1 << 20;
    // Worked in MiB against 64: asking 40 needs 40 + 5 + 16 = 61 and is clear, while 48 needs 48 +
    // 6 + 16 = 70 and is not. With 30 held, asking 1 comes to about 47 in total, but asking 20
    // comes to 68.5. A negative length is refused.
    const struct {
        long long held, len;
        bool clear;
    } cases[] = {
        {0, 0, true},
        {0, kMiB, true},
        {0, 40 * kMiB, true},
        {0, 48 * kMiB, false},
        {0, 64 * kMiB, false},
        {0, -1, false},
        {30 * kMiB, kMiB, true},
        {30 * kMiB, 20 * kMiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("holding " + std::to_string(c.held) + ", asking " + std::to_string(c.len));
        // Opening the file truncates it, so the held amounts of successive cases do not add up.
        write_text(dir / "held", std::string(static_cast<std::size_t>(c.held), 'h'));
        EXPECT_EQ(quvelora::tools::room_is_clear(fd, c.len), c.clear);
    }
    ::close(fd);
    ::umount(dir.c_str());
}
#endif

TEST(ReadFile, EnforcesItsMaximumSizeAroundChunkBoundaries) {
    const fs::path dir = scratch_dir(QUVELORA_TEST_TMPDIR);
    std::mt19937_64 rng(5);
    // Apart from empty and tiny files, the sizes lie just below, at and above 4096, at twice that,
    // and at a length that is no multiple of it.
    for (std::size_t size : {0u, 1u, 255u, 4095u, 4096u, 4097u, 8192u, 10000u}) {
        const bytes content = random_bytes(rng, size);
        const fs::path path = dir / std::to_string(size);
        write_text(path, std::string(content.begin(), content.end()));

        bytes data = {9, 9, 9};  // replaced, not appended to
        std::string error;
        // The maximum is inclusive: a file of exactly that size is read.
        EXPECT_TRUE(quvelora::tools::read_file(path.string(), size, data, error))
            << size << ": " << error;
        EXPECT_EQ(data, content) << size;
        // data still holds the first result here, so this read also has to replace it, with a
        // limit that is not reached.
        EXPECT_TRUE(quvelora::tools::read_file(path.string(), size + 100, data, error));
        EXPECT_EQ(data, content) << size;
        // An empty file has no smaller limit to try: size - 1 would wrap around to the largest
        // value.
        if (size > 0) {
            // Cleared so that the word looked for below can come from the failing call alone.
            error.clear();
            EXPECT_FALSE(quvelora::tools::read_file(path.string(), size - 1, data, error)) << size;
            EXPECT_NE(error.find("larger"), std::string::npos) << error;
        }
    }
}

TEST(ReadFile, MissingFileFailsNamingThePath) {
    // scratch_dir has just emptied the directory, so the file cannot be left from an earlier run.
    const fs::path path = scratch_dir(QUVELORA_TEST_TMPDIR) / "absent";
    bytes data;
    std::string error;
    EXPECT_FALSE(quvelora::tools::read_file(path.string(), 100, data, error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
}

}  // namespace

namespace {

// A bare argument is reported by position alone, and an option keeps its name while the text after
// '=' becomes "...", so a key typed in the wrong place does not reach the error output. The index
// counts from 0 and the message from 1: index 1 gives "unexpected argument 2".
TEST(CommandLine, UnrecognisedArgumentsAreDescribedWithoutTheirValues) {
    const struct {
        const char* arg;
        std::size_t index;
        const char* message;
    } cases[] = {
        {"--bogus", 0, "unknown option '--bogus' (see --help)"},
        {"--key=000102030405060708090a0b0c0d0e0f", 3, "unknown option '--key=...' (see --help)"},
        {"000102030405060708090a0b0c0d0e0f", 1, "unexpected argument 2 (see --help)"},
        {"-k", 0, "unknown option '-k' (see --help)"},
        {"-key=000102030405060708090a0b0c0d0e0f", 2, "unknown option '-key=...' (see --help)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quvelora::tools::unrecognised_argument(c.arg, c.index), c.message) << c.arg;
    }
}

}  // namespace
}  // namespace qvtest
