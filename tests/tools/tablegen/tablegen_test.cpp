// quvelora-tablegen as the build runs it: reproducible output, owner-only
// key encodings, and clean failures that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/command_fixture.h"
#include "tablegen/emit.h"
#include "tablegen/generator.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// Runs the table generator as a child process in the test's own directory and reads back the files
// it wrote. Successful runs go through two fixture helpers, one from a seed and one for identity
// tables. Their outputs are compared with each other, or with what the generator library returns
// when called in this process. Failing runs bypass the helpers: a table of argument templates is
// filled in with real paths, and the output directory must still be empty afterwards.
constexpr const char* kHeaderLine = "// Automatically generated code; do not modify directly.";
// Both seeds are 64 hex digits, so 32 bytes. The error cases further down derive wrong lengths
// from this one: 62, 63 and 66 digits.
constexpr const char* kSeedA = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kSeedB = "f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f";

#if !defined(_WIN32)
// The mask keeps the nine permission bits and drops the file type, so a regular file with st_mode
// 0100600 gives 0600. A failed stat gives 0, which cannot equal the expected 0600, so a missing
// file fails the comparison too.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}
#endif

using args = arguments;

// Both helpers put enc.bin in the same directory as the two sources, which lets the tests find all
// outputs under one path. They return the process result unchecked, so the caller must assert the
// exit code before reading any file.
class Tablegen : public command_fixture {
  protected:
    Tablegen() : command_fixture(QUVELORA_TABLEGEN_PATH, QUVELORA_TEST_TMPDIR) {}

    // generate generates from `seed_text` into a fresh directory `out`.
    process_result generate(const fs::path& out, const std::string& seed_text) const {
        // The directory has to exist first: the error cases below expect the tool to fail on a
        // missing one instead of creating it.
        fs::create_directories(out);
        // The seed file sits beside the output directory and takes its name, so a1 uses a1.seed.
        // Runs in one test therefore keep separate seeds.
        const fs::path seed = dir() / (out.filename().string() + ".seed");
        // The text is passed on as given, so the caller decides whether the seed has a line end
        // and which kind.
        write_text(seed, seed_text);
        return run({"--seed-file", seed.string(), "--out-dir", out.string(), "--encodings",
                    (out / "enc.bin").string()});
    }

    // No seed is passed here, because the tool refuses --identity together with --seed-file.
    process_result generate_identity(const fs::path& out) const {
        fs::create_directories(out);
        return run(
            {"--identity", "--out-dir", out.string(), "--encodings", (out / "enc.bin").string()});
    }
};

const char* const kOutputs[] = {"encrypt_tables.cpp", "decrypt_tables.cpp", "enc.bin"};

TEST_F(Tablegen, SameSeedGivesIdenticalBytesAndOtherSeedsDiffer) {
    const fs::path& io = dir();
    for (const char* name : {"a1", "a2", "b"}) {
        // The first letter picks the seed: a1 and a2 share kSeedA, while b gets kSeedB.
        const auto r = generate(
            io / name, name[0] == 'a' ? std::string(kSeedA) + "\n" : std::string(kSeedB) + "\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
    // Upper-case digits and a CRLF line end name the same seed.
    ASSERT_EQ(generate(io / "a3", upper(kSeedA) + "\r\n").exit_code, 0);

    for (const char* file : kOutputs) {
        const std::string a = read_text(io / "a1" / file);
        // Two empty files would compare equal, so the checks below mean something only once this
        // one holds.
        ASSERT_FALSE(a.empty()) << file;
        // Comparing inside EXPECT_TRUE keeps a failure message down to the file name; EXPECT_EQ
        // would print both files whole.
        EXPECT_TRUE(a == read_text(io / "a2" / file)) << file << " differs between runs";
        EXPECT_TRUE(a == read_text(io / "a3" / file)) << file << " depends on the seed's spelling";
        EXPECT_FALSE(a == read_text(io / "b" / file)) << file << " is the same for two seeds";
    }
}

TEST_F(Tablegen, OutputIsTheGeneratorLibrarysTableSetForTheSeed) {
    const fs::path& io = dir();
    // This seed has no line end at all, which the tool must accept as well.
    ASSERT_EQ(generate(io / "out", kSeedA).exit_code, 0);
    const bytes seed = from_hex(kSeedA);
    // The library takes a bare pointer with no length, so the buffer must hold the full 32 bytes.
    const auto tables = quvelora::tablegen::generate_tables(seed.data());
    EXPECT_TRUE(read_text(io / "out" / "encrypt_tables.cpp") ==
                quvelora::tablegen::table_source(tables->encrypt, "encrypt"));
    EXPECT_TRUE(read_text(io / "out" / "decrypt_tables.cpp") ==
                quvelora::tablegen::table_source(tables->decrypt, "decrypt"));
    const bytes expected = quvelora::provision::serialize(tables->keys);
    EXPECT_TRUE(read_text(io / "out" / "enc.bin") == std::string(expected.begin(), expected.end()));

    // The file names its table set by the fingerprint of exactly these tables.
    quvelora::provision::key_encodings loaded;
    std::string error;
    ASSERT_TRUE(
        quvelora::provision::load_key_encodings((io / "out" / "enc.bin").string(), loaded, error))
        << error;
    EXPECT_TRUE(loaded.fingerprint == quvelora::tablegen::table_fingerprint(
                                          tables->encrypt.view(), tables->decrypt.view()));
}

TEST_F(Tablegen, SourcesStartWithTheGeneratedCodeLineAndEncodingsAreOwnerOnly) {
    const fs::path& io = dir();
    ASSERT_EQ(generate(io / "seeded", kSeedB).exit_code, 0);
    ASSERT_EQ(generate_identity(io / "identity").exit_code, 0);
    // The third directory holds tables that this test did not generate; they must begin with the
    // same line.
    for (const fs::path& dir :
         {io / "seeded", io / "identity", fs::path(QUVELORA_GENERATED_TABLES_DIR)}) {
        for (const char* file : {"encrypt_tables.cpp", "decrypt_tables.cpp"}) {
            const std::string text = read_text(dir / file);
            // Without a line feed, find returns npos and the whole text is compared.
            EXPECT_EQ(text.substr(0, text.find('\n')), kHeaderLine) << (dir / file);
        }
    }
#if !defined(_WIN32)
    // Windows has no modes: its owner-only DACL has a test of its own.
    EXPECT_EQ(mode_of(io / "seeded" / "enc.bin"), 0600u);
    EXPECT_EQ(mode_of(io / "identity" / "enc.bin"), 0600u);
#endif
}

TEST_F(Tablegen, IdentityModeWritesIdentityEncodings) {
    const fs::path& io = dir();
    const fs::path enc = io / "out" / "enc.bin";
    ASSERT_EQ(generate_identity(io / "out").exit_code, 0);
    quvelora::provision::key_encodings loaded;
    std::string error;
    ASSERT_TRUE(quvelora::provision::load_key_encodings(enc.string(), loaded, error)) << error;
    // In the identity encoding, entry x at each of the 16 positions is x itself, so position 5
    // maps 9 to 9. The first mismatch ends the test.
    for (const auto* table : {&loaded.encrypt.round_key, &loaded.encrypt.final_key,
                              &loaded.decrypt.round_key, &loaded.decrypt.final_key}) {
        for (int p = 0; p < 16; ++p) {
            for (int x = 0; x < 16; ++x) ASSERT_EQ((*table)[p][x], x);
        }
    }
    const auto identity = quvelora::tablegen::generate_identity_tables();
    EXPECT_TRUE(read_text(io / "out" / "encrypt_tables.cpp") ==
                quvelora::tablegen::table_source(identity->encrypt, "encrypt"));
}

TEST_F(Tablegen, ErrorsExitWithCodeTwoAndOneLineAndWriteNothing) {
    const fs::path& io = dir();
    const fs::path out = io / "out";
    const std::string good = (io / "good.seed").string();
    write_text(io / "good.seed", std::string(kSeedA) + "\n");
    // Names in braces are placeholders, replaced with real paths just before each run, so these
    // lists can be shared between cases.
    const args outputs = {"--out-dir", "{out}", "--encodings", "{out}/enc.bin"};
    const args generate_args = args{"--seed-file", "{seed}"} + outputs;
    const args identity = args{"--identity"} + outputs;
    const struct {
        const char* seed_file;  // written into io when not null
        std::string content;
        // {good}: a valid seed file, {seed}: the case's own, {out}: the output
        // directory, {io}: this test's directory.
        args arguments;
    } cases[] = {
        {nullptr, "", {}},
        {nullptr, "", {"--seed-file", "{good}"}},
        {nullptr, "", {"--seed-file", "{good}", "--out-dir", "{out}"}},
        {nullptr, "", {"--seed-file", "{good}", "--encodings", "{out}/enc.bin"}},
        {nullptr, "", outputs},
        {nullptr, "", args{"--identity", "--seed-file", "{good}"} + outputs},
        {nullptr, "", outputs + args{"--seed-file"}},
        {nullptr, "", identity + args{"--bogus"}},
        {nullptr, "", identity + args{"extra"}},
        {nullptr, "", args{"--seed-file", "{io}/absent.seed"} + outputs},
        {"empty.seed", "", generate_args},
        {"short.seed", std::string(kSeedA).substr(0, 62) + "\n", generate_args},
        {"odd.seed", std::string(kSeedA).substr(0, 63), generate_args},
        {"long.seed", std::string(kSeedA) + "00", generate_args},
        {"nothex.seed", std::string("g") + (kSeedA + 1), generate_args},
        {"leading-space.seed", std::string(" ") + kSeedA, generate_args},
        {"two-lines.seed", std::string(kSeedA) + "\n" + kSeedB + "\n", generate_args},
        {"huge.seed", std::string(kSeedA) + std::string(300, ' '), generate_args},
        {nullptr,
         "",
         {"--seed-file", "{good}", "--out-dir", "{out}/missing", "--encodings", "{out}/enc.bin"}},
        {nullptr,
         "",
         {"--seed-file", "{good}", "--out-dir", "{out}", "--encodings", "{out}/missing/enc.bin"}},
        {nullptr, "", {"--identity", "--out-dir", "{out}", "--encodings", "{out}/missing/enc.bin"}},
        {nullptr, "", {"--identity", "--out-dir", "{good}", "--encodings", "{out}/enc.bin"}},
    };
    for (const auto& c : cases) {
        // Starting from an empty directory means that whatever is found after the run was left by
        // this case alone.
        fs::remove_all(out);
        fs::create_directories(out);
        const std::vector<std::pair<std::string, std::string>> names = {
            {"{good}", good},
            {"{seed}", c.seed_file ? (io / c.seed_file).string() : ""},
            {"{out}", out.string()},
            {"{io}", io.string()}};
        // Taken before the placeholders are filled in, so failure messages show the arguments as
        // the table spells them.
        const std::string shown = ::testing::PrintToString(c.arguments);
        // Written beside the output directory, not inside it, or the emptiness check would find
        // it.
        if (c.seed_file != nullptr) write_text(io / c.seed_file, c.content);

        const auto r = run(with_values(c.arguments, names));
        EXPECT_EQ(r.exit_code, 2) << shown;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(r.err.rfind("quvelora-tablegen: error: ", 0), 0u) << shown << ": " << r.err;
        // One line feed here, and a line feed as the last character below, together mean exactly
        // one complete line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << ": " << r.err;
        EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_TRUE(fs::is_empty(out)) << shown << " left files behind";
        // The valid seed file is an input to several cases and is even passed as --out-dir in one,
        // so its content must survive them.
        EXPECT_EQ(read_text(io / "good.seed"), std::string(kSeedA) + "\n");
    }
}

}  // namespace
}  // namespace qvtest
