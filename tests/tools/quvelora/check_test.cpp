// `quvelora check` as an operator runs it: key blobs of three builds (the
// library's own table set, the identity table set and a second seed's), each
// checked through each build's library against the check value that the
// test support's AES (OpenSSL on Linux) gives for the key.
//
// A blob that does not belong to a library gives three wrong bytes, which
// match the check value by chance once in 2^24; the builds' tables are drawn
// afresh for every build tree, so such a chance would show as one failing
// run, not as a test that passes without checking.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "provision/key_encodings.h"
#include "support/command_fixture.h"
#include "support/expected_check_value.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using args = arguments;

// build is one table set: its library and its key-encoding file. The
// library's own build is found by the command itself, without --library.
struct build {
    const char* name;
    const char* library;
    const char* encodings;
};

const build kBuilds[] = {
    {"Own", "", QUVELORA_KEY_ENCODINGS_FILE},
    {"Identity", QUVELORA_IDENTITY_LIBRARY_PATH, QUVELORA_IDENTITY_KEY_ENCODINGS_FILE},
    {"SecondSeed", QUVELORA_SECOND_SEED_LIBRARY_PATH, QUVELORA_SECOND_SEED_KEY_ENCODINGS_FILE},
};
constexpr std::size_t kBuildCount = sizeof kBuilds / sizeof kBuilds[0];

const char* direction_name(direction d) {
    return d == direction::encrypt ? "encrypt" : "decrypt";
}

direction other(direction d) {
    return d == direction::encrypt ? direction::decrypt : direction::encrypt;
}

// One AES key of each size with the files of its blobs for every build and
// both directions.
struct key_files {
    bytes key;
    // blob[build][direction]
    std::string blob[kBuildCount][2];
    std::string check_value[2];

    const std::string& of(std::size_t b, direction d) const {
        return blob[b][d == direction::encrypt ? 0 : 1];
    }
    const std::string& value(direction d) const {
        return check_value[d == direction::encrypt ? 0 : 1];
    }
};

class QuveloraCheck : public command_fixture {
  protected:
    QuveloraCheck() : command_fixture(QUVELORA_CLI_PATH, QUVELORA_TEST_TMPDIR) {}

    static void SetUpTestSuite() {
        // ctest runs each test in its own process, many at once: every
        // process keeps its blobs in a directory of its own.
        blobs_dir_ =
            fs::path(QUVELORA_TEST_TMPDIR) / ("check." + std::to_string(std::random_device{}()));
        fs::remove_all(blobs_dir_);
        fs::create_directories(blobs_dir_);
        std::mt19937_64 rng(20261224);
        for (std::size_t len : {16u, 24u, 32u}) {
            key_files k;
            k.key = random_bytes(rng, len);
            for (std::size_t b = 0; b < kBuildCount; ++b) {
                quvelora::provision::key_encodings encodings;
                std::string error;
                ASSERT_TRUE(
                    quvelora::provision::load_key_encodings(kBuilds[b].encodings, encodings, error))
                    << error;
                for (direction d : {direction::encrypt, direction::decrypt}) {
                    const fs::path file =
                        blobs_dir_ / (std::string(kBuilds[b].name) + "." + std::to_string(len * 8) +
                                      "." + direction_name(d) + ".blob");
                    write_bytes(file, make_blob(encodings, d, k.key));
                    k.blob[b][d == direction::encrypt ? 0 : 1] = file.string();
                }
            }
            for (direction d : {direction::encrypt, direction::decrypt})
                k.check_value[d == direction::encrypt ? 0 : 1] = expected_check_value(d, k.key);
            keys_.push_back(std::move(k));
        }
    }

    static void TearDownTestSuite() {
        fs::remove_all(blobs_dir_);
        keys_.clear();
    }

    // check runs `quvelora check` on `blob` through the library of build
    // `library_build`.
    process_result check(const std::string& blob, direction d, const std::string& check_value,
                         std::size_t library_build, const args& more = {}) const {
        args a = {"check",           "--blob",        blob,       "--direction",
                  direction_name(d), "--check-value", check_value};
        const std::string library = kBuilds[library_build].library;
        if (!library.empty()) a = a + args{"--library", library};
        return run(a + more);
    }

    // expect_verdict checks the one line of a finished check: PASS and exit
    // code 0, or FAIL and 1, on standard output with nothing on standard
    // error.
    static void expect_verdict(const process_result& r, bool pass) {
        EXPECT_EQ(r.exit_code, pass ? 0 : 1) << r.out << r.err;
        EXPECT_EQ(count_lines(r.out), 1) << r.out;
        EXPECT_EQ(r.out.rfind(pass ? "quvelora check: PASS: " : "quvelora check: FAIL: ", 0), 0u)
            << r.out;
        EXPECT_EQ(r.err, "");
    }

    static inline fs::path blobs_dir_;
    static inline std::vector<key_files> keys_;
};

// Every build's blobs against every build's library: only the blob's own
// build gives the check value.
struct pairing {
    std::size_t blob_build, library_build;
};

void PrintTo(const pairing& p, std::ostream* os) {
    *os << kBuilds[p.blob_build].name << " blob, " << kBuilds[p.library_build].name << " library";
}

class QuveloraCheckPairs : public QuveloraCheck, public ::testing::WithParamInterface<pairing> {};

TEST_P(QuveloraCheckPairs, OnlyTheBlobsOwnBuildGivesItsCheckValue) {
    const pairing p = GetParam();
    for (const key_files& k : keys_) {
        for (direction d : {direction::encrypt, direction::decrypt}) {
            SCOPED_TRACE(std::to_string(k.key.size() * 8) + " " + direction_name(d));
            const auto r = check(k.of(p.blob_build, d), d, k.value(d), p.library_build);
            expect_verdict(r, p.blob_build == p.library_build);
        }
    }
}

std::vector<pairing> all_pairings() {
    std::vector<pairing> out;
    for (std::size_t b = 0; b < kBuildCount; ++b)
        for (std::size_t l = 0; l < kBuildCount; ++l) out.push_back({b, l});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Builds, QuveloraCheckPairs, ::testing::ValuesIn(all_pairings()),
                         [](const ::testing::TestParamInfo<pairing>& param) {
                             return std::string(kBuilds[param.param.blob_build].name) + "BlobWith" +
                                    kBuilds[param.param.library_build].name + "Library";
                         });

// The mix-ups of direction an operator can make with the right build: the
// blob of one direction checked as the other, with either direction's check
// value, and a blob's own direction with the other direction's value.
class QuveloraCheckBuilds : public QuveloraCheck,
                            public ::testing::WithParamInterface<std::size_t> {};

TEST_P(QuveloraCheckBuilds, TheOtherDirectionFails) {
    const std::size_t b = GetParam();
    for (const key_files& k : keys_) {
        for (direction d : {direction::encrypt, direction::decrypt}) {
            SCOPED_TRACE(std::to_string(k.key.size() * 8) + " " + direction_name(d) + " blob");
            expect_verdict(check(k.of(b, d), other(d), k.value(d), b), false);
            expect_verdict(check(k.of(b, d), other(d), k.value(other(d)), b), false);
            expect_verdict(check(k.of(b, d), d, k.value(other(d)), b), false);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, QuveloraCheckBuilds, ::testing::Range<std::size_t>(0, kBuildCount),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return std::string(kBuilds[param.param].name);
                         });

// A damaged blob fails when the damage reaches the three bytes of the zero
// block's result: a mask byte or a round key that every later round spreads.
// The byte that is never read changes nothing, and the last round key is
// added position by position, so its bytes past the third stay unseen.
TEST_F(QuveloraCheck, DamageThatReachesTheCheckedBytesFails) {
    struct damage {
        const char* what;
        std::size_t offset;  // counted back from the end when `from_end`
        bool from_end;
        bool passes;
    };
    const damage cases[] = {
        {"mask byte 0", 0, false, false},
        {"mask byte 1", 1, false, false},
        {"mask byte 2", 2, false, false},
        {"the unread byte", 3, false, true},
        {"first byte of the first round key", 4, false, false},
        {"a byte of round key 5", 4 + 16 * 5 + 9, false, false},
        {"last byte of the last round key", 1, true, true},
    };
    for (const key_files& k : keys_) {
        for (direction d : {direction::encrypt, direction::decrypt}) {
            const bytes blob = read_bytes(k.of(0, d));
            for (const damage& c : cases) {
                SCOPED_TRACE(std::to_string(k.key.size() * 8) + " " + direction_name(d) + ": " +
                             c.what);
                bytes damaged = blob;
                damaged[c.from_end ? damaged.size() - c.offset : c.offset] ^= 0x01;
                const fs::path file = path("damaged.blob");
                write_bytes(file, damaged);
                expect_verdict(check(file.string(), d, k.value(d), 0), c.passes);
            }
        }
    }
}

TEST_F(QuveloraCheck, CheckValueInEitherCaseWrongOrMalformed) {
    const key_files& k = keys_[1];
    const std::string& blob = k.of(0, direction::encrypt);
    const std::string value = k.value(direction::encrypt);
    std::string lower = value;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    expect_verdict(check(blob, direction::encrypt, value, 0), true);
    expect_verdict(check(blob, direction::encrypt, lower, 0), true);

    // One bit off in each of the three bytes.
    for (std::size_t i = 0; i < 3; ++i) {
        std::string wrong = value;
        const int digit = std::stoi(wrong.substr(2 * i + 1, 1), nullptr, 16) ^ 1;
        wrong[2 * i + 1] = "0123456789ABCDEF"[digit];
        SCOPED_TRACE(wrong);
        expect_verdict(check(blob, direction::encrypt, wrong, 0), false);
    }

    const std::string malformed[] = {"",
                                     value.substr(0, 4),
                                     value.substr(0, 5),
                                     value + "00",
                                     "0x" + value.substr(0, 4),
                                     " " + value,
                                     value.substr(0, 5) + "g",
                                     "xyzxyz"};
    for (const std::string& text : malformed) {
        SCOPED_TRACE("'" + text + "'");
        const auto r = check(blob, direction::encrypt, text, 0);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, std::string("quvelora check: error: --check-value is 6 hex digits, as "
                                     "`quvelora keyblob` printed them") +
                             kLineEnd);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(QuveloraCheck, KeyBitsThatAgreeWithTheBlobPass) {
    for (const key_files& k : keys_) {
        const std::string bits = std::to_string(k.key.size() * 8);
        SCOPED_TRACE(bits);
        for (direction d : {direction::encrypt, direction::decrypt})
            expect_verdict(check(k.of(1, d), d, k.value(d), 1, {"--key-bits", bits}), true);
    }
}

// Usage and file errors: exit code 2 and one line on standard error that
// repeats nothing of the command line's hex.
TEST_F(QuveloraCheck, UsageAndFileErrorsExitWithTwo) {
    const fs::path& io = dir();
    write_bytes(io / "short.blob", bytes(100, 0));
    const key_files& k = keys_[2];
    const std::string cv = k.value(direction::decrypt);
    struct usage_case {
        args a;
        const char* message;
    };
    const std::string blob = k.of(0, direction::decrypt);
    const args base = {"check", "--blob", blob, "--direction", "decrypt", "--check-value", cv};
    const usage_case cases[] = {
        {{"check"}, "--blob FILE is required"},
        {{"check", "--direction", "decrypt", "--check-value", cv}, "--blob FILE is required"},
        {{"check", "--blob", "", "--direction", "decrypt", "--check-value", cv},
         "--blob FILE is required"},
        {{"check", "--blob", blob, "--check-value", cv}, "--direction must be encrypt or decrypt"},
        {{"check", "--blob", blob, "--direction", "Decrypt", "--check-value", cv},
         "--direction must be encrypt or decrypt"},
        {{"check", "--blob", blob, "--direction", "decrypt"}, "--check-value HEX6 is required"},
        {{"check", "--blob", (io / "absent.blob").string(), "--direction", "decrypt",
          "--check-value", cv},
         "No such file"},
        {{"check", "--blob", io.string(), "--direction", "decrypt", "--check-value", cv},
         "Is a directory"},
        {{"check", "--blob", (io / "short.blob").string(), "--direction", "decrypt",
          "--check-value", cv},
         "has 100 bytes; a key blob has 180, 212 or 244"},
        {base + args{"--key-bits", "128"}, "is for AES-256, not AES-128"},
        {base + args{"--key-bits", "512"}, "--key-bits must be 128, 192 or 256"},
        {base + args{"--library", (io / "nolib.so").string()}, "cannot load the library"},
        {base + args{"--verbose"}, "unknown option '--verbose'"},
        {base + args{cv}, "unexpected argument 7"},
        {base + args{"--direction", "decrypt"}, "--direction is given more than once"},
        {{"check", "--blob", blob, "--direction", "decrypt", "--check-value"},
         "--check-value needs a value"},
    };
    for (const usage_case& c : cases) {
        const std::string shown = ::testing::PrintToString(c.a);
        const auto r = run(c.a);
        EXPECT_EQ(r.exit_code, 2) << shown << ": " << r.out << r.err;
        EXPECT_EQ(r.err.rfind("quvelora check: error: ", 0), 0u) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << ": " << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << shown << ": " << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err.find(cv), std::string::npos) << shown << ": " << r.err;
    }
}

}  // namespace
}  // namespace qvtest
