// The quvelora command as users run it: a separate process, files and pipes,
// exit codes and messages, with the test support's AES reference (OpenSSL
// on Linux) for every byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/hex.h"
#include "support/command_fixture.h"
#include "support/expected_check_value.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qvtest {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1u << 20;
const std::string kIv = "00112233445566778899aabbccddeeff";

using args = arguments;

#if !defined(_WIN32)
int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

class QuveloraCli : public cipher_fixture {
  protected:
    QuveloraCli() : cipher_fixture(QUVELORA_CLI_PATH, QUVELORA_TEST_TMPDIR, kIv) {}

    static void SetUpTestSuite() { write_key_sets(QUVELORA_TEST_TMPDIR, 20261223); }
};

// Sizes around a chunk of 64 bytes and its multiples, so that encryption
// meets a final chunk that is empty, partial or whole, and decryption holds
// back a chunk that turns out to be the last or not.
std::vector<cipher_case> stream_cases() {
    return cipher_cases(
        {0, 1, 15, 16, 17, 47, 48, 63, 64, 65, 79, 80, 127, 128, 129, 191, 192, 193});
}

class QuveloraCliStream : public QuveloraCli, public ::testing::WithParamInterface<cipher_case> {};

TEST_P(QuveloraCliStream, MatchesTheReferenceAndRoundTripsAcrossChunkBoundaries) {
    const cipher_case c = GetParam();
    const key_set& k = keys_[c.size % 3];  // every key size meets every boundary kind
    std::mt19937_64 rng(seed_of(c));
    const bytes plain = random_bytes(rng, c.size);
    write_bytes(path("plain"), plain);

    const auto enc = run(cipher_args(direction::encrypt, c.mode, c.pad, k) +
                         args{"--chunk-size", "64"} + files("plain", "cipher"));
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    EXPECT_EQ(enc.err, "");
    EXPECT_EQ(read_bytes(path("cipher")), expected_cipher(c.mode, c.pad, k, plain));

    const auto dec = run(cipher_args(direction::decrypt, c.mode, c.pad, k) +
                         args{"--chunk-size", "64"} + files("cipher", "back"));
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(read_bytes(path("back")), c.pad == padding::pkcs7 ? plain : zero_filled(plain));
}

INSTANTIATE_TEST_SUITE_P(Sizes, QuveloraCliStream, ::testing::ValuesIn(stream_cases()),
                         cipher_case_name);

TEST_F(QuveloraCli, DefaultChunkSizeBoundaries) {
    const key_set& k = keys_[0];
    for (std::size_t size : {kMiB - 1, kMiB, kMiB + 1, 2 * kMiB + 16}) {
        SCOPED_TRACE(size);
        std::mt19937_64 rng(size);
        const bytes plain = random_bytes(rng, size);
        write_bytes(path("plain"), plain);
        ASSERT_EQ(run(cipher_args(direction::encrypt, cipher_mode::cbc, padding::pkcs7, k) +
                      files("plain", "cipher"))
                      .exit_code,
                  0);
        ASSERT_EQ(read_bytes(path("cipher")),
                  expected_cipher(cipher_mode::cbc, padding::pkcs7, k, plain));
        ASSERT_EQ(run(cipher_args(direction::decrypt, cipher_mode::cbc, padding::pkcs7, k) +
                      files("cipher", "back"))
                      .exit_code,
                  0);
        EXPECT_EQ(read_bytes(path("back")), plain);
    }
}

TEST_F(QuveloraCli, StandardInputAndOutputIncludingPipes) {
    const key_set& k = keys_[1];
    std::mt19937_64 rng(7);
    const bytes plain = random_bytes(rng, 1000);
    write_bytes(path("plain"), plain);
    const bytes expected = expected_cipher(cipher_mode::cbc, padding::pkcs7, k, plain);

    // Redirected files, without --in/--out and with "-".
    auto r = run_with_input(cipher_args(direction::encrypt, cipher_mode::cbc, padding::pkcs7, k),
                            path("plain"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(bytes(r.out.begin(), r.out.end()), expected);
    r = run_with_input(cipher_args(direction::encrypt, cipher_mode::cbc, padding::pkcs7, k) +
                           args{"--key-bits", "192", "--in", "-", "--out", "-"},
                       path("plain"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(bytes(r.out.begin(), r.out.end()), expected);

    // Pipes on both sides, with chunks that do not line up with the reads:
    // one run's standard output becomes the next one's standard input.
    process_options piped;
    piped.input.assign(plain.begin(), plain.end());
    const auto enc = run(cipher_args(direction::encrypt, cipher_mode::cbc, padding::pkcs7, k) +
                             args{"--chunk-size", "48"},
                         piped);
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    EXPECT_EQ(bytes(enc.out.begin(), enc.out.end()), expected);
    piped.input = enc.out;
    const auto dec = run(cipher_args(direction::decrypt, cipher_mode::cbc, padding::pkcs7, k) +
                             args{"--chunk-size", "32"},
                         piped);
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    EXPECT_EQ(bytes(dec.out.begin(), dec.out.end()), plain);
}

// Every failure: one line on standard error, a non-zero exit code, and no
// output file (nor temporary file) left behind.
struct error_case {
    const char* name;
    // One argument per word; $ENC, $DEC, $IN, $OUT, $IV, $SHORT_BLOB, $EMPTY,
    // $DIR and $NOTHING (an empty argument) are replaced within each.
    const char* args;
    const char* message;
};

const error_case kErrorCases[] = {
    {"MissingInput", "encrypt --mode cbc --iv $IV --blob $ENC --in $DIR/nosuch --out $OUT",
     "nosuch: No such file"},
    {"MissingBlob", "encrypt --mode ecb --blob $DIR/noblob --in $IN --out $OUT", "noblob"},
    {"WrongBlobSize", "encrypt --mode ecb --blob $SHORT_BLOB --in $IN --out $OUT",
     "has 100 bytes; a key blob has 180, 212 or 244"},
    {"KeyBitsDisagreeWithBlob", "encrypt --mode ecb --key-bits 128 --blob $ENC --in $IN --out $OUT",
     "is for AES-256, not AES-128"},
    {"BadKeyBits", "encrypt --mode ecb --key-bits 512 --blob $ENC --in $IN --out $OUT",
     "--key-bits must be 128, 192 or 256"},
    {"IvNotHex",
     "encrypt --mode cbc --iv 00112233445566778899aabbccddeezz --blob $ENC --in $IN --out $OUT",
     "--iv must be 16 bytes"},
    {"IvTooShort", "encrypt --mode cbc --iv 0011 --blob $ENC --in $IN --out $OUT",
     "--iv must be 16 bytes"},
    {"CbcWithoutIv", "encrypt --mode cbc --blob $ENC --in $IN --out $OUT", "needs --iv"},
    {"EcbWithIv", "encrypt --mode ecb --iv $IV --blob $ENC --in $IN --out $OUT",
     "--iv is only for --mode cbc"},
    {"NoMode", "encrypt --blob $ENC --in $IN --out $OUT", "--mode ecb|cbc is required"},
    {"BadMode", "encrypt --mode ctr --blob $ENC --in $IN --out $OUT", "--mode must be ecb or cbc"},
    {"BadPaddingName", "encrypt --mode ecb --padding ansi --blob $ENC --in $IN --out $OUT",
     "--padding must be pkcs7 or zero"},
    {"UnknownOption", "decrypt --mode ecb --blob $DEC --in $IN --out $OUT --fast",
     "unknown option '--fast'"},
    {"StrayArgumentNotEchoed", "encrypt --mode ecb --blob $ENC 00112233445566778899aabbccddeeff",
     "unexpected argument 5"},
    {"MissingValue", "decrypt --mode ecb --blob $DEC --in $IN --out", "--out needs a value"},
    {"MissingLibrary", "encrypt --mode ecb --library $DIR/nolib.so --blob $ENC --in $IN --out $OUT",
     "cannot load the library"},
    {"UnknownCommand", "scramble --in $IN", "unknown command 'scramble'"},
    {"CipherNotWholeBlocks", "decrypt --mode ecb --blob $DEC --in $IN --out $OUT",
     "not a whole number of 16-byte blocks"},
    {"EmptyCiphertext", "decrypt --mode cbc --iv $IV --blob $DEC --in $EMPTY --out $OUT",
     "the input is empty"},
    {"EmptyOutName", "encrypt --mode ecb --blob $ENC --in $IN --out $NOTHING",
     "--out needs a file name"},
    {"EmptyInName", "encrypt --mode ecb --blob $ENC --in $NOTHING --out $OUT",
     "--in needs a file name"},
    {"RepeatedIv", "encrypt --mode cbc --iv $IV --iv $IV --blob $ENC --in $IN --out $OUT",
     "--iv is given more than once"},
    {"RepeatedOut", "encrypt --mode ecb --blob $ENC --in $IN --out $OUT --out $OUT",
     "--out is given more than once"},
    {"DirectoryAsInput", "decrypt --mode ecb --blob $DEC --in $DIR --out $OUT", "Is a directory"},
    {"DirectoryAsBlob", "encrypt --mode ecb --blob $DIR --in $IN --out $OUT", "Is a directory"},
    {"DirectoryAsEncodings", "keyblob --encodings $DIR --direction encrypt --key $IV --out $OUT",
     "Is a directory"},
    {"DirectoryAsOut", "encrypt --mode ecb --blob $ENC --in $IN --out $DIR", "Is a directory"},
    {"MissingOutDirectory", "encrypt --mode ecb --blob $ENC --in $IN --out $DIR/nosuch/out",
     "No such file or directory"},
};

void PrintTo(const error_case& c, std::ostream* os) {
    *os << c.name;
}

class QuveloraCliError : public QuveloraCli, public ::testing::WithParamInterface<error_case> {};

TEST_P(QuveloraCliError, OneLineNonZeroExitNoOutputFile) {
    const error_case& c = GetParam();
    write_bytes(path("in"), bytes(20, 0x41));  // 20 bytes: not ciphertext
    write_bytes(path("empty"), bytes());
    write_bytes(path("short.blob"), bytes(100, 0));
    const std::vector<std::pair<std::string, std::string>> vars = {
        {"$ENC", keys_[2].enc_blob},
        {"$DEC", keys_[2].dec_blob},
        {"$SHORT_BLOB", path("short.blob").string()},
        {"$IN", path("in").string()},
        {"$OUT", path("out").string()},
        {"$EMPTY", path("empty").string()},
        {"$IV", kIv},
        {"$DIR", dir().string()},
        {"$NOTHING", ""}};
    args words;
    std::istringstream text(c.args);
    for (std::string word; text >> word;) words.push_back(word);
    const auto before = listing(dir());

    const auto r = run(with_values(words, vars));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("quvelora", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(dir()), before);
    // Messages never repeat hex from the command line: it might be a key.
    EXPECT_EQ(r.err.find("aabbccddee"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QuveloraCliError, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<error_case>& param) {
                             return std::string(param.param.name);
                         });

// A corrupted file of several chunks fails only at its last block, after
// earlier chunks were written: the existing output file stays as it was and
// no temporary file remains. Flipping bit 5 of the last byte of the
// next-to-last block flips the same bit of the padding byte, 0x10 -> 0x30,
// which no key can make valid.
TEST_F(QuveloraCli, BadPaddingLeavesExistingOutputUntouched) {
    const key_set& k = keys_[2];
    std::mt19937_64 rng(11);
    const bytes plain = random_bytes(rng, 3 * kMiB);
    bytes cipher = expected_cipher(cipher_mode::cbc, padding::pkcs7, k, plain);
    cipher[cipher.size() - 17] ^= 0x20;
    write_bytes(path("cipher"), cipher);
    write_bytes(path("out"), bytes{'o', 'l', 'd'});
    const auto before = listing(dir());

    const auto r = run(cipher_args(direction::decrypt, cipher_mode::cbc, padding::pkcs7, k) +
                       files("cipher", "out"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("bad padding"), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(r.err), 1);
    EXPECT_EQ(read_text(path("out")), "old");
    EXPECT_EQ(listing(dir()), before);
}

// An encrypting blob used for decryption is caught as bad padding. For a
// one-block message the last plaintext byte is D(C)[15] ^ IV[15]; the zero
// fill mode, which checks nothing, tells D(C)[15] under the wrong blob, and
// an IV that cancels it makes the padding byte 0 whatever this build's tables
// are.
TEST_F(QuveloraCli, BlobOfTheOtherDirectionIsBadPadding) {
    const key_set& k = keys_[0];
    write_bytes(path("cipher"),
                expected_cipher(cipher_mode::ecb, padding::pkcs7, k, bytes{'h', 'i'}));
    const auto probe = run({"decrypt", "--mode", "ecb", "--padding", "zero", "--blob", k.enc_blob,
                            "--in", path("cipher").string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    ASSERT_EQ(probe.out.size(), 16u);
    char iv[33];
    std::snprintf(iv, sizeof iv, "%030x%02x", 0u,
                  static_cast<unsigned>(static_cast<unsigned char>(probe.out[15])));
    const auto before = listing(dir());

    const auto r = run(args{"decrypt", "--mode", "cbc", "--iv", iv, "--blob", k.enc_blob} +
                       files("cipher", "out"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("bad padding"), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(r.err), 1);
    EXPECT_EQ(listing(dir()), before);
}

// A new output file is owner-only, as it may hold plaintext; a replaced one
// keeps the mode its owner gave it.
TEST_F(QuveloraCli, NewOutputFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
    write_bytes(path("plain"), bytes(33, 0x5a));
    write_bytes(path("out"), bytes(5000, 1));
#if !defined(_WIN32)
    ::chmod(path("out").c_str(), 0640);
#endif
    for (const char* out : {"new", "out"}) {
        SCOPED_TRACE(out);
        const auto r =
            run(cipher_args(direction::encrypt, cipher_mode::ecb, padding::pkcs7, keys_[0]) +
                files("plain", out));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_bytes(path(out)).size(), 48u);
#if !defined(_WIN32)
        // Windows has no modes: its owner-only DACL has a test of its own.
        struct stat st;
        ASSERT_EQ(::stat(path(out).c_str(), &st), 0);
        // The command inherits the test's umask, as it would a shell's.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        EXPECT_EQ(st.st_mode & 0777, std::string(out) == "new" ? 0666u & ~mask : 0640u);
#endif
    }
}

TEST_F(QuveloraCli, KeyblobSubcommandMakesTheProvisionedBlob) {
    const key_set& k = keys_[1];
    const std::uint8_t mask[3] = {0x12, 0x34, 0x56};
    write_bytes(path("key.hex"), [&] {
        const std::string hex = quvelora::tools::to_hex(k.key.data(), k.key.size()) + "\n";
        return bytes(hex.begin(), hex.end());
    }());
    for (direction dir : {direction::encrypt, direction::decrypt}) {
        const std::string d = dir == direction::encrypt ? "encrypt" : "decrypt";
        SCOPED_TRACE(d);
        const bytes expected = make_blob(build_encodings(), dir, k.key, mask);
        const args common = {"--encodings", QUVELORA_KEY_ENCODINGS_FILE, "--direction", d, "--mask",
                             "123456"};
        const std::string check_line = expected_check_value_line(dir, k.key);
        auto r =
            run(args{"keyblob"} + common +
                args{"--key-file", path("key.hex").string(), "--out", path("a.blob").string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_bytes(path("a.blob")), expected);
        EXPECT_EQ(r.err, check_line);
        r = run_with_input(
            args{"keyblob"} + common + args{"--key-file", "-", "--out", path("b.blob").string()},
            path("key.hex"));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_bytes(path("b.blob")), expected);
        EXPECT_EQ(r.err, check_line);
        // The stand-alone command stays and agrees.
        r = run_process(QUVELORA_KEYBLOB_PATH, common + args{"--key-file", path("key.hex").string(),
                                                             "--out", path("c.blob").string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_bytes(path("c.blob")), expected);
        EXPECT_EQ(r.err, check_line);
        // The line it printed is what `quvelora check` takes.
        const std::string value = check_line.substr(13, 6);
        r = run(
            {"check", "--blob", path("c.blob").string(), "--direction", d, "--check-value", value});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

TEST_F(QuveloraCli, SelftestTellsWhetherLibraryAndEncodingsBelongTogether) {
    const auto own = run({"selftest", "--encodings", QUVELORA_KEY_ENCODINGS_FILE});
    EXPECT_EQ(own.exit_code, 0) << own.out << own.err;
    EXPECT_EQ(count_lines(own.out), 1) << own.out;
    EXPECT_NE(own.out.find("PASS"), std::string::npos) << own.out;
    EXPECT_NE(own.out.find("belong together"), std::string::npos) << own.out;

    // The identity table set's key-encoding file comes from another table set.
    const auto other = run({"selftest", "--encodings", QUVELORA_IDENTITY_KEY_ENCODINGS_FILE});
    EXPECT_EQ(other.exit_code, 1) << other.out << other.err;
    EXPECT_EQ(count_lines(other.out), 1) << other.out;
    EXPECT_NE(other.out.find("do not belong together"), std::string::npos) << other.out;

    // And the identity library with its own file.
    const auto identity = run({"selftest", "--library", QUVELORA_IDENTITY_LIBRARY_PATH,
                               "--encodings", QUVELORA_IDENTITY_KEY_ENCODINGS_FILE});
    EXPECT_EQ(identity.exit_code, 0) << identity.out << identity.err;

    const auto missing = run({"selftest", "--encodings", path("nosuch").string()});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(count_lines(missing.err), 1) << missing.err;
}

// A library file beside the executable wins over the run path: a copy of the
// command next to the identity build of the library, under the real
// library's name, selftests as the identity library.
TEST_F(QuveloraCli, LibraryBesideTheExecutableComesFirst) {
    const fs::path copy = path(fs::path(QUVELORA_CLI_PATH).filename().string());
    fs::copy_file(QUVELORA_CLI_PATH, copy);
    fs::copy_file(QUVELORA_IDENTITY_LIBRARY_PATH, path(QUVELORA_LIBRARY_FILE_NAME));
    const auto r =
        run_process(copy, {"selftest", "--encodings", QUVELORA_IDENTITY_KEY_ENCODINGS_FILE});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// No progress bar unless standard error is a terminal, and one when it is.
TEST_F(QuveloraCli, ProgressBarOnlyOnATerminal) {
    std::mt19937_64 rng(3);
    write_bytes(path("plain"), random_bytes(rng, 8 * kMiB));
    args a = cipher_args(direction::encrypt, cipher_mode::ecb, padding::pkcs7, keys_[0]) +
             files("plain", "cipher");
    const auto quiet = run(a);
    ASSERT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");

#if !defined(_WIN32)
    // A terminal as standard error needs a POSIX pseudo-terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave_name = ::ptsname(master);
    // The process helper gives the program pipes; this one needs a terminal
    // as its standard error, so it starts the command itself.
    a.insert(a.begin(), QUVELORA_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& arg : a) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int slave = ::open(slave_name.c_str(), O_RDWR);
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (slave < 0 || nothing < 0) ::_exit(127);
        ::dup2(nothing, 0);
        ::dup2(slave, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string seen;
    char buf[4096];
    // The read ends with EIO once the child has closed its end.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, buf + n);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_EQ(exit_code(status), 0);
    EXPECT_NE(seen.find("100%"), std::string::npos) << seen;
    EXPECT_NE(seen.find("8/8 MiB"), std::string::npos) << seen;
#endif
}

}  // namespace
}  // namespace qvtest
