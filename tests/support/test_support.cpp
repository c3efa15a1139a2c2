/*
 * Supplies the test suites with inputs: key encodings loaded from files and cached, seeded random
 * bytes, key blobs, and files below a directory of the running test. Encodings that do not load
 * and hex that does not parse end in an exception, so a test stops at the broken fixture instead
 * of computing with it. Text and byte files go through binary streams both ways, so 0x0A and 0x0D
 * read back as written on Windows too.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <stdexcept>

#include "common/hex.h"

namespace qvtest {
namespace {

// On success the object is not deleted, so the reference stays valid until the process ends.
const quvelora::provision::key_encodings& load(const char* path) {
    auto* e = new quvelora::provision::key_encodings();
    std::string error;
    if (!quvelora::provision::load_key_encodings(path, *e, error)) throw std::runtime_error(error);
    return *e;
}

}  // namespace

const quvelora::provision::key_encodings& build_encodings() {
    // Loading happens on the first call; if load throws, the static stays uninitialised and the
    // next call tries again.
    static const auto& e = load(QUVELORA_KEY_ENCODINGS_FILE);
    return e;
}

const quvelora::provision::key_encodings& identity_encodings() {
    static const auto& e = load(QUVELORA_IDENTITY_KEY_ENCODINGS_FILE);
    return e;
}

bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
    bytes out(n);
    // Each byte is the low 8 bits of one 64-bit draw, so n bytes advance the caller's generator by
    // n steps.
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

bytes make_blob(const quvelora::provision::key_encodings& encodings,
                quvelora::provision::direction dir, const bytes& key, const std::uint8_t mask[3]) {
    static const std::uint8_t kDefaultMask[3] = {0xA5, 0x3C, 0x71};
    const auto blob = quvelora::provision::make_key_blob(encodings, dir, key.data(), key.size(),
                                                         mask ? mask : kDefaultMask);
    return bytes(blob.data(), blob.data() + blob.size());
}

bytes zero_filled(const bytes& data) {
    bytes out = data;
    // Rounds up in whole blocks: 0 stays 0, 16 stays 16, and 17 becomes (17 + 15) / 16 * 16 = 32.
    out.resize((data.size() + 15) / 16 * 16, 0);
    return out;
}

bytes from_hex(const std::string& hex) {
    auto b = quvelora::tools::parse_hex(hex);
    if (!b) throw std::invalid_argument("bad hex in test: " + hex);
    return bytes(b->data(), b->data() + b->size());
}

std::filesystem::path scratch_dir(const std::filesystem::path& root) {
    // GoogleTest gives null here outside a running test, so call this from a test or its fixture.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& ch : name) {
        // Parameterised suites and tests have '/' in their names, which would otherwise nest
        // directories.
        if (ch == '/') ch = '_';
    }
    const std::filesystem::path dir = root / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bytes read_bytes(const std::filesystem::path& path) {
    const std::string s = read_text(path);
    return bytes(s.begin(), s.end());
}

void write_bytes(const std::filesystem::path& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

std::set<std::string> listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

int count_lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace qvtest
