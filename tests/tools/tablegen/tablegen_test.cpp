// quvelora-tablegen as the build runs it: reproducible output, owner-only
// key encodings, and clean failures that leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/test_support.h"
#include "tablegen/emit.h"
#include "tablegen/generator.h"

namespace {

namespace fs = std::filesystem;
using qvtest::bytes;
using qvtest::read_text;
using qvtest::write_text;

constexpr const char* kHeaderLine = "// Automatically generated code; do not modify directly.";
constexpr const char* kSeedA = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kSeedB = "f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f";

fs::path scratch_dir() {
    return qvtest::scratch_dir(QUVELORA_TEST_TMPDIR);
}

std::string quoted(const fs::path& path) {
    std::string s(1, '\'');
    s += path.string();
    s += '\'';
    return s;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

struct outcome {
    int exit_code;
    std::string out, err;
};

// Runs the generator with `args`, its output streams captured in `io`.
outcome run_tablegen(const fs::path& io, const std::string& args) {
    const std::string out = (io / "stdout").string(), err = (io / "stderr").string();
    const std::string command = std::string("'") + QUVELORA_TABLEGEN_PATH + "' " + args + " >'" +
                                out + "' 2>'" + err + "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
}

// Generates from `seed_text` into a fresh directory `dir`.
outcome generate(const fs::path& io, const fs::path& dir, const std::string& seed_text) {
    fs::create_directories(dir);
    const fs::path seed = io / (dir.filename().string() + ".seed");
    write_text(seed, seed_text);
    return run_tablegen(io, "--seed-file " + quoted(seed) + " --out-dir " + quoted(dir) +
                                " --encodings " + quoted(dir / "enc.bin"));
}

outcome generate_identity(const fs::path& io, const fs::path& dir) {
    fs::create_directories(dir);
    return run_tablegen(
        io, "--identity --out-dir " + quoted(dir) + " --encodings " + quoted(dir / "enc.bin"));
}

const char* const kOutputs[] = {"encrypt_tables.cpp", "decrypt_tables.cpp", "enc.bin"};

TEST(Tablegen, SameSeedGivesIdenticalBytesAndOtherSeedsDiffer) {
    const fs::path io = scratch_dir();
    for (const char* name : {"a1", "a2", "b"}) {
        const outcome r =
            generate(io, io / name,
                     name[0] == 'a' ? std::string(kSeedA) + "\n" : std::string(kSeedB) + "\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
    // Upper-case digits and a CRLF line end name the same seed.
    std::string upper = kSeedA;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_EQ(generate(io, io / "a3", upper + "\r\n").exit_code, 0);

    for (const char* file : kOutputs) {
        const std::string a = read_text(io / "a1" / file);
        ASSERT_FALSE(a.empty()) << file;
        EXPECT_TRUE(a == read_text(io / "a2" / file)) << file << " differs between runs";
        EXPECT_TRUE(a == read_text(io / "a3" / file)) << file << " depends on the seed's spelling";
        EXPECT_FALSE(a == read_text(io / "b" / file)) << file << " is the same for two seeds";
    }
}

TEST(Tablegen, OutputIsTheGeneratorLibrarysTableSetForTheSeed) {
    const fs::path io = scratch_dir();
    ASSERT_EQ(generate(io, io / "out", kSeedA).exit_code, 0);
    const bytes seed = qvtest::from_hex(kSeedA);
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

TEST(Tablegen, SourcesStartWithTheGeneratedCodeLineAndEncodingsAreOwnerOnly) {
    const fs::path io = scratch_dir();
    ASSERT_EQ(generate(io, io / "seeded", kSeedB).exit_code, 0);
    ASSERT_EQ(generate_identity(io, io / "identity").exit_code, 0);
    for (const fs::path& dir :
         {io / "seeded", io / "identity", fs::path(QUVELORA_GENERATED_TABLES_DIR)}) {
        for (const char* file : {"encrypt_tables.cpp", "decrypt_tables.cpp"}) {
            const std::string text = read_text(dir / file);
            EXPECT_EQ(text.substr(0, text.find('\n')), kHeaderLine) << (dir / file);
        }
    }
    EXPECT_EQ(mode_of(io / "seeded" / "enc.bin"), 0600u);
    EXPECT_EQ(mode_of(io / "identity" / "enc.bin"), 0600u);
}

TEST(Tablegen, IdentityModeWritesIdentityEncodings) {
    const fs::path io = scratch_dir();
    const fs::path enc = io / "out" / "enc.bin";
    ASSERT_EQ(generate_identity(io, io / "out").exit_code, 0);
    quvelora::provision::key_encodings loaded;
    std::string error;
    ASSERT_TRUE(quvelora::provision::load_key_encodings(enc.string(), loaded, error)) << error;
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

TEST(Tablegen, HelpGoesToStandardOutput) {
    const fs::path io = scratch_dir();
    const outcome r = run_tablegen(io, "--help");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("usage: quvelora-tablegen", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Tablegen, ErrorsExitWithCodeTwoAndOneLineAndWriteNothing) {
    const fs::path io = scratch_dir();
    const fs::path out = io / "out";
    const std::string good = quoted(io / "good.seed");
    write_text(io / "good.seed", std::string(kSeedA) + "\n");
    const struct {
        const char* seed_file;  // written into io when not null
        std::string content;
        // {good}: a valid seed file, {seed}: the case's own, {out}: the output
        // directory, {io}: this test's directory.
        std::string args;
    } cases[] = {
        {nullptr, "", ""},
        {nullptr, "", "--seed-file {good}"},
        {nullptr, "", "--seed-file {good} --out-dir {out}"},
        {nullptr, "", "--seed-file {good} --encodings {out}/enc.bin"},
        {nullptr, "", "--out-dir {out} --encodings {out}/enc.bin"},
        {nullptr, "", "--identity --seed-file {good} --out-dir {out} --encodings {out}/enc.bin"},
        {nullptr, "", "--out-dir {out} --encodings {out}/enc.bin --seed-file"},
        {nullptr, "", "--identity --out-dir {out} --encodings {out}/enc.bin --bogus"},
        {nullptr, "", "--identity --out-dir {out} --encodings {out}/enc.bin extra"},
        {nullptr, "", "--seed-file {io}/absent.seed --out-dir {out} --encodings {out}/enc.bin"},
        {"empty.seed", "", "--seed-file {seed} --out-dir {out} --encodings {out}/enc.bin"},
        {"short.seed", std::string(kSeedA).substr(0, 62) + "\n",
         "--seed-file {seed} --out-dir {out} --encodings {out}/enc.bin"},
        {"odd.seed", std::string(kSeedA).substr(0, 63),
         "--seed-file {seed} --out-dir {out} --encodings {out}/enc.bin"},
        {"long.seed", std::string(kSeedA) + "00",
         "--seed-file {seed} --out-dir {out} --encodings {out}/enc.bin"},
        {"nothex.seed", std::string("g") + (kSeedA + 1),
         "--seed-file {seed} --out-dir {out} --encodings {out}/enc.bin"},
        {"leading-space.seed", std::string(" ") + kSeedA,
         "--seed-file {seed} --out-dir {out} --encodings {out}/enc.bin"},
        {"two-lines.seed", std::string(kSeedA) + "\n" + kSeedB + "\n",
         "--seed-file {seed} --out-dir {out} --encodings {out}/enc.bin"},
        {"huge.seed", std::string(kSeedA) + std::string(300, ' '),
         "--seed-file {seed} --out-dir {out} --encodings {out}/enc.bin"},
        {nullptr, "", "--seed-file {good} --out-dir {out}/missing --encodings {out}/enc.bin"},
        {nullptr, "", "--seed-file {good} --out-dir {out} --encodings {out}/missing/enc.bin"},
        {nullptr, "", "--identity --out-dir {out} --encodings {out}/missing/enc.bin"},
        {nullptr, "", "--identity --out-dir {good} --encodings {out}/enc.bin"},
    };
    for (const auto& c : cases) {
        fs::remove_all(out);
        fs::create_directories(out);
        std::string args = c.args;
        const std::pair<std::string, std::string> names[] = {
            {"{good}", good},
            {"{seed}", c.seed_file ? quoted(io / c.seed_file) : ""},
            {"{out}", (out).string()},
            {"{io}", io.string()}};
        for (const auto& [from, to] : names) {
            for (auto at = args.find(from); at != std::string::npos; at = args.find(from))
                args.replace(at, from.size(), to);
        }
        if (c.seed_file != nullptr) write_text(io / c.seed_file, c.content);

        const outcome r = run_tablegen(io, args);
        EXPECT_EQ(r.exit_code, 2) << c.args;
        EXPECT_EQ(r.err.rfind("quvelora-tablegen: error: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_TRUE(fs::is_empty(out)) << c.args << " left files behind";
        EXPECT_EQ(read_text(io / "good.seed"), std::string(kSeedA) + "\n");
    }
}

}  // namespace
