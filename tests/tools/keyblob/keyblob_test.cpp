// quvelora-keyblob as an operator runs it: the blob it writes is the one the
// provisioning library makes, every key source gives the same blob, and a
// failure is one line on stderr that never shows the key and leaves no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/hex.h"
#include "support/command_fixture.h"
#include "support/expected_check_value.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace qvtest {
namespace {

namespace fs = std::filesystem;

using args = arguments;

// Ties the shared command_fixture to this tool's executable and its scratch area, so each test can
// start the real program through run or run_with_input and put its files under dir(). Both path
// macros must come from the build; nothing here defines them.
class Keyblob : public command_fixture {
  protected:
    Keyblob() : command_fixture(QUVELORA_KEYBLOB_PATH, QUVELORA_TEST_TMPDIR) {}
};

// The command reads its encodings from this path, while expected_blob uses build_encodings() in
// process. Both must hold the same maps, or no comparison below can match.
const std::string kEncodings = QUVELORA_KEY_ENCODINGS_FILE;
// The three keys are 32, 48 and 64 hex digits, which is 16, 24 and 32 bytes. Tests use key.size()
// as a digit count, so it is twice the key's byte length.
const std::string kKey128 = "000102030405060708090a0b0c0d0e0f";
const std::string kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const std::string kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// Builds the blob in process, for comparison with what the command wrote. Only a pointer to the
// mask is passed on, so the caller must supply at least three bytes.
bytes expected_blob(direction dir, const std::string& key_hex, const bytes& mask) {
    return make_blob(build_encodings(), dir, from_hex(key_hex), mask.data());
}

TEST_F(Keyblob, WritesTheProvisioningLibrarysBlobOwnerOnly) {
    const fs::path& io = dir();
    // The same three bytes are given to the command below as the text 5ac30f, so the two must be
    // changed together.
    const bytes mask = {0x5A, 0xC3, 0x0F};
    for (const auto& [dir, name] :
         {std::pair{direction::encrypt, "encrypt"}, std::pair{direction::decrypt, "decrypt"}}) {
        for (const std::string& key : {kKey128, kKey192, kKey256}) {
            // The name joins direction and digit count, such as encrypt32 or decrypt64. Each of
            // the six runs therefore has its own file, and a blob left by an earlier run can't
            // satisfy a later check.
            const fs::path out = io / (std::string(name) + std::to_string(key.size()));
            const auto r = run({"--encodings", kEncodings, "--direction", name, "--key", key,
                                "--mask", "5ac30f", "--out", out.string()});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            // Standard error is not empty on success: it carries the check value line. Standard
            // output must be empty here because the blob went to a file.
            EXPECT_EQ(r.err, expected_check_value_line(dir, from_hex(key)));
            EXPECT_EQ(r.out, "");
            const bytes blob = read_bytes(out);
            // Eight hex digits are one 32-bit key word, and AES has key words plus 7 round keys.
            // 32 digits give 4 + 7 = 11 round keys and 4 + 16 * 11 = 180 bytes; 48 digits give 212
            // and 64 give 244.
            EXPECT_EQ(blob.size(), 4 + 16 * (key.size() / 8 + 7)) << name << " " << key;
            EXPECT_TRUE(blob == expected_blob(dir, key, mask)) << name << " " << key;
#if !defined(_WIN32)
            // Windows has no modes: its owner-only DACL has a test of its own.
            struct stat st {};
            ASSERT_EQ(::stat(out.c_str(), &st), 0);
            // The mask 0777 drops the file type bits that st_mode also holds, leaving the
            // permissions to compare with read and write for the owner alone.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
        }
    }
}

TEST_F(Keyblob, WithoutOutOrWithDashTheBlobGoesToStandardOutput) {
    const bytes expected = expected_blob(direction::decrypt, kKey192, {1, 2, 3});
    // The empty list leaves --out off altogether. The size printed on failure tells the two cases
    // apart: 0 for no option, 2 for the dash.
    for (const args& out_option : {args{}, args{"--out", "-"}}) {
        const auto r = run(args{"--encodings", kEncodings, "--direction", "decrypt", "--mask",
                                "010203", "--key", kKey192} +
                           out_option);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, expected_check_value_line(direction::decrypt, from_hex(kKey192)));
        EXPECT_TRUE(bytes(r.out.begin(), r.out.end()) == expected) << out_option.size();
    }
}

// Standard error carries the blob's check value and nothing else: the first
// three bytes of the key's AES of a zero block for an encrypting blob, of its
// inverse AES for a decrypting one, whatever the mask.
TEST_F(Keyblob, PrintsTheCheckValueOfTheBlobsDirectionAndNothingElse) {
    const fs::path& io = dir();
    // A fixed seed repeats the same sequence in each run, so a failure with a drawn key can be
    // reproduced.
    std::mt19937_64 rng(0xC0FFEE);
    std::vector<std::string> keys = {kKey128, kKey192, kKey256};
    for (std::size_t len : {16u, 24u, 32u}) {
        const bytes key = random_bytes(rng, len);
        keys.push_back(quvelora::tools::to_hex(key.data(), key.size()));
    }
    for (const std::string& key : keys) {
        std::string seen[2];
        for (const auto& [dir, name] :
             {std::pair{direction::encrypt, "encrypt"}, std::pair{direction::decrypt, "decrypt"}}) {
            SCOPED_TRACE(std::string(name) + " " + key.substr(0, 4));
            // The key file and the blob file are reused by each pass, so the command also has to
            // replace an existing blob. No --mask is given, so a check value that depended on the
            // mask would not match the expected line.
            write_text(io / "key.hex", key + "\n");
            const auto r = run({"--encodings", kEncodings, "--direction", name, "--key-file",
                                (io / "key.hex").string(), "--out", (io / "blob").string()});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, expected_check_value_line(dir, from_hex(key)));
            EXPECT_EQ(r.out, "");
            seen[dir == direction::encrypt ? 0 : 1] = r.err;
        }
        // This guards against one direction's value being printed for both. Three bytes could
        // coincide for an unlucky key, but the keys here are fixed by the seed.
        EXPECT_NE(seen[0], seen[1]) << "the two directions have different check values";
    }
}

TEST_F(Keyblob, KeyFileAndStandardInputGiveTheSameBlobAsKey) {
    const fs::path& io = dir();
    // The fixed mask is what makes the outputs comparable: without it each run would draw its own
    // and the blobs would differ.
    const args common = {"--encodings", kEncodings, "--direction", "encrypt", "--mask", "a1b2c3"};
    const auto direct = run(common + args{"--key", kKey256});
    ASSERT_EQ(direct.exit_code, 0) << direct.err;
    ASSERT_EQ(direct.out.size(), 244u);
    // Up to 256 bytes of key text are accepted from either source.
    // A trailing tab and a UTF-8 byte order mark are what some editors add.
    const std::string texts[] = {kKey256,
                                 kKey256 + "\n",
                                 upper(kKey256) + "\r\n",
                                 kKey256 + std::string(190, ' ') + "\r\n",
                                 kKey256 + "\t\n",
                                 "\xEF\xBB\xBF" + kKey256 + "\r\n"};
    // The fourth text sits exactly on the limit: 64 digits, 190 spaces and two line-end bytes make
    // 256. The third also shows that upper-case digits give the same key.
    for (const std::string& text : texts) {
        write_text(io / "key.hex", text);
        const auto from_file = run(common + args{"--key-file", (io / "key.hex").string()});
        EXPECT_EQ(from_file.exit_code, 0) << text.size() << ": " << from_file.err;
        EXPECT_TRUE(from_file.out == direct.out) << "key file of " << text.size() << " bytes";
        // The file just read by name is now fed as standard input, so both sources see identical
        // bytes.
        const auto from_stdin = run_with_input(common + args{"--key-file", "-"}, io / "key.hex");
        EXPECT_EQ(from_stdin.exit_code, 0) << text.size() << ": " << from_stdin.err;
        EXPECT_TRUE(from_stdin.out == direct.out)
            << "standard input of " << text.size() << " bytes";
    }
}

TEST_F(Keyblob, KeyTextOverTheLimitIsRefusedFromEitherSource) {
    const fs::path& io = dir();
    // 32 digits and 225 spaces make 257 bytes, one over the limit. Trailing spaces within the
    // limit are accepted, so the length alone is the reason for refusal.
    write_text(io / "key.hex", kKey128 + std::string(257 - 32, ' '));
    const args common = {"--encodings", kEncodings, "--direction",
                         "encrypt",     "--out",    (io / "blob").string()};
    // The second member is the file to feed as standard input. It is an empty path where
    // --key-file names the file itself.
    for (const auto& [source, input] : {std::pair{(io / "key.hex").string(), fs::path()},
                                        std::pair{std::string("-"), io / "key.hex"}}) {
        const auto r = run_with_input(common + args{"--key-file", source}, input);
        EXPECT_EQ(r.exit_code, 2) << source;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(io / "blob"));
    }
}

TEST_F(Keyblob, WithoutMaskEachRunDrawsAFreshMask) {
    bytes blobs[2];
    for (bytes& blob : blobs) {
        const auto r = run({"--encodings", kEncodings, "--direction", "encrypt", "--key", kKey128});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        blob.assign(r.out.begin(), r.out.end());
        // This has to stop the test on a mismatch, because the next lines read the first three
        // bytes of the blob.
        ASSERT_EQ(blob.size(), 180u);
        // Whatever mask was drawn, the rest of the blob is masked with it.
        const bytes mask(blob.begin(), blob.begin() + 3);
        EXPECT_TRUE(blob == expected_blob(direction::encrypt, kKey128, mask));
    }
    // Three bytes allow 16,777,216 masks, so two independent draws are very unlikely to be equal.
    EXPECT_FALSE(bytes(blobs[0].begin(), blobs[0].begin() + 3) ==
                 bytes(blobs[1].begin(), blobs[1].begin() + 3));
}

TEST_F(Keyblob, ErrorsExitWithCodeTwoOneLineNoKeyAndNoFile) {
    const fs::path& io = dir();
    // The output has a directory apart from the input files written below, so that it must be
    // completely empty after a failed run.
    const fs::path out_dir = io / "out";

    bytes corrupt = read_bytes(QUVELORA_KEY_ENCODINGS_FILE);
    // The size check also keeps the index 600 below within the buffer.
    ASSERT_EQ(corrupt.size(), 1104u);
    corrupt[600] ^= 0x01;
    write_text(io / "corrupt.bin", std::string(corrupt.begin(), corrupt.end()));
    write_text(io / "short.bin", std::string(corrupt.begin(), corrupt.end() - 1));
    // Replacing two digits keeps the length at 32, so the only thing wrong with this key is its
    // characters.
    write_text(io / "bad.key", std::string("zz") + kKey128.substr(2) + "\n");
    write_text(io / "key.hex", kKey128 + "\n");
    write_text(io / "huge.key", kKey128 + std::string(300, ' '));

    // {enc}: the build's encodings, {key}: a good key, {out}: the --out file,
    // {io}: this test's directory.
    const args base = {"--encodings", "{enc}", "--direction", "encrypt"};
    // The near misses each break one rule. {key}0 has 33 digits, {key}00 is 17 bytes and
    // kKey128.substr(2) is 15; the masks 5ac3 and 5ac30f00 are one byte short and one byte long.
    // Giving {io} as the encodings names a directory instead of a file. The last three cases put
    // the key where no key belongs, to catch a message that quotes the unknown argument.
    const args cases[] = {
        {},
        {"--direction", "encrypt", "--key", "{key}", "--out", "{out}"},
        {"--encodings", "{enc}", "--key", "{key}", "--out", "{out}"},
        {"--encodings", "{enc}", "--direction", "sideways", "--key", "{key}", "--out", "{out}"},
        {"--encodings", "{enc}", "--direction", "Encrypt", "--key", "{key}", "--out", "{out}"},
        base + args{"--out", "{out}"},
        base + args{"--key", "{key}", "--key", "{key}", "--out", "{out}"},
        base + args{"--key", "{key}", "--key-file", "{io}/key.hex", "--out", "{out}"},
        base + args{"--key", "zz" + kKey128.substr(2), "--out", "{out}"},
        base + args{"--key", "{key}0", "--out", "{out}"},
        base + args{"--key", "{key}00", "--out", "{out}"},
        base + args{"--key", kKey128.substr(2), "--out", "{out}"},
        base + args{"--key", "", "--out", "{out}"},
        base + args{"--key", "0x{key}", "--out", "{out}"},
        base + args{"--key-file", "{io}/bad.key", "--out", "{out}"},
        base + args{"--key-file", "{io}/absent.key", "--out", "{out}"},
        base + args{"--key-file", "{io}/huge.key", "--out", "{out}"},
        base + args{"--key", "{key}", "--mask", "5ac3", "--out", "{out}"},
        base + args{"--key", "{key}", "--mask", "5ac30f00", "--out", "{out}"},
        base + args{"--key", "{key}", "--mask", "xyzxyz", "--out", "{out}"},
        base + args{"--key", "{key}", "--mask", "", "--out", "{out}"},
        {"--encodings", "{io}/absent.bin", "--direction", "encrypt", "--key", "{key}", "--out",
         "{out}"},
        {"--encodings", "{io}/corrupt.bin", "--direction", "encrypt", "--key", "{key}", "--out",
         "{out}"},
        {"--encodings", "{io}/short.bin", "--direction", "decrypt", "--key", "{key}", "--out",
         "{out}"},
        {"--encodings", "{io}", "--direction", "encrypt", "--key", "{key}", "--out", "{out}"},
        base + args{"--key", "{key}", "--out", "{io}/out/missing/blob"},
        base + args{"--key", "{key}", "--out", ""},
        base + args{"--key-file", "", "--out", "{out}"},
        base + args{"--key", "{key}", "--out", "{out}", "--out", "{out}"},
        base + args{"--key", "{key}", "--out"},
        base + args{"--key"},
        base + args{"--key", "{key}", "--out", "{out}", "--verbose"},
        base + args{"--out", "{out}", "{key}"},
        base + args{"--out", "{out}", "--bogus={key}"},
        base + args{"--out", "{out}", "-key={key}"},
    };
    const std::vector<std::pair<std::string, std::string>> names = {
        {"{enc}", kEncodings},
        {"{key}", kKey128},
        {"{out}", (out_dir / "blob").string()},
        {"{io}", io.string()}};
    for (const args& c : cases) {
        // Starting again from an empty, existing directory keeps one case's leftovers from failing
        // the next, and means that {out} can't fail just because its parent is absent.
        fs::remove_all(out_dir);
        fs::create_directories(out_dir);
        const std::string shown = ::testing::PrintToString(c);
        const auto r = run(with_values(c, names));
        EXPECT_EQ(r.exit_code, 2) << shown;
        // With a start position of 0, rfind can match only at the beginning, so this tests for a
        // prefix.
        EXPECT_EQ(r.err.rfind("quvelora-keyblob: error: ", 0), 0u) << shown << ": " << r.err;
        // One newline in total, together with the check that the text ends in one, means exactly
        // one complete line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << ": " << r.err;
        EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << shown;
        EXPECT_EQ(r.out, "") << shown;
        // Half the key is already too much to show.
        for (const std::string& part : {kKey128.substr(0, 16), kKey128.substr(16)}) {
            EXPECT_EQ(r.err.find(part), std::string::npos) << shown << ": " << r.err;
            EXPECT_EQ(upper(r.err).find(upper(part)), std::string::npos) << shown << ": " << r.err;
        }
        // Looking at the whole directory catches a temporary file under another name as well as a
        // partial blob.
        EXPECT_TRUE(fs::is_empty(out_dir)) << shown << " left files behind";
    }
}

}  // namespace
}  // namespace qvtest
