/*
 * Runs a tool as a child process on files in a per-test directory, and supplies AES runs with
 * their command lines and expected bytes. The directory is set in SetUp, so path and files are of
 * use only after it. write_key_sets fills the static key sets before the tests; cipher_args then
 * names a set's blob files while expected_cipher uses its raw key, so both sides of a comparison
 * rest on the same key.
 */
#include "command_fixture.h"

#include <cctype>
#include <random>
#include <utility>

namespace qvtest {

namespace fs = std::filesystem;

// The cast to unsigned char matters because std::toupper is undefined for negative values other
// than EOF, which a plain char can hold.
std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

command_fixture::command_fixture(fs::path program, fs::path root)
    : program_(std::move(program)), root_(std::move(root)) {}

void command_fixture::SetUp() {
    dir_ = scratch_dir(root_);
}

arguments command_fixture::files(const std::string& in, const std::string& out) const {
    return {"--in", path(in).string(), "--out", path(out).string()};
}

process_result command_fixture::run(const arguments& a, const process_options& options) const {
    return run_process(program_, a, options);
}

process_result command_fixture::run_with_input(const arguments& a, const fs::path& input) const {
    process_options options;
    options.input_file = input;
    return run(a, options);
}

std::vector<cipher_case> cipher_cases(const std::vector<std::size_t>& sizes) {
    std::vector<cipher_case> cases;
    for (cipher_mode mode : {cipher_mode::ecb, cipher_mode::cbc})
        for (padding pad : {padding::pkcs7, padding::zero_fill})
            for (std::size_t size : sizes) cases.push_back({mode, pad, size});
    return cases;
}

// The two flags fill the low two bits below size * 4, so distinct cases get distinct seeds: CBC
// with PKCS#7 at 17 gives 68 + 2 + 1 = 71, and ECB with zero fill at 18 gives 72.
std::uint64_t seed_of(const cipher_case& c) {
    return c.size * 4 + (c.mode == cipher_mode::cbc ? 2 : 0) + (c.pad == padding::pkcs7 ? 1 : 0);
}

void PrintTo(const cipher_case& c, std::ostream* os) {
    *os << (c.mode == cipher_mode::cbc ? "cbc " : "ecb ")
        << (c.pad == padding::pkcs7 ? "pkcs7 " : "zero ") << c.size;
}

// GoogleTest takes only letters, digits and underscores here and needs unique names, so a size
// listed twice would clash.
std::string cipher_case_name(const ::testing::TestParamInfo<cipher_case>& info) {
    const cipher_case& c = info.param;
    return std::string(c.mode == cipher_mode::cbc ? "Cbc" : "Ecb") +
           (c.pad == padding::pkcs7 ? "Pkcs7_" : "Zero_") + std::to_string(c.size);
}

cipher_fixture::cipher_fixture(fs::path program, fs::path root, std::string iv_hex)
    : command_fixture(std::move(program), std::move(root)), iv_hex_(std::move(iv_hex)) {}

void cipher_fixture::write_key_sets(const fs::path& root, std::uint64_t seed) {
    keys_dir_ = root / ("keys." + std::to_string(std::random_device{}()));
    // The random number may match a directory left by an earlier run, so that one is removed
    // first.
    fs::remove_all(keys_dir_);
    fs::create_directories(keys_dir_);
    std::mt19937_64 rng(seed);
    keys_.clear();
    // One generator feeds the three keys in turn, so reordering the lengths changes the keys a
    // seed yields.
    for (std::size_t len : {16u, 24u, 32u}) {
        key_set k;
        k.key = random_bytes(rng, len);
        const std::string stem = (keys_dir_ / std::to_string(len * 8)).string();
        k.enc_blob = stem + ".encrypt.blob";
        k.dec_blob = stem + ".decrypt.blob";
        write_bytes(k.enc_blob, make_blob(build_encodings(), direction::encrypt, k.key));
        write_bytes(k.dec_blob, make_blob(build_encodings(), direction::decrypt, k.key));
        keys_.push_back(std::move(k));
    }
}

void cipher_fixture::TearDownTestSuite() {
    fs::remove_all(keys_dir_);
    keys_.clear();
}

arguments cipher_fixture::cipher_args(direction dir, cipher_mode mode, padding pad,
                                      const key_set& k) const {
    const bool encrypt = dir == direction::encrypt;
    arguments a = {encrypt ? "encrypt" : "decrypt"};
    a = a + (mode == cipher_mode::cbc ? arguments{"--mode", "cbc", "--iv", iv_hex_}
                                      : arguments{"--mode", "ecb"});
    return a + arguments{"--padding", pad == padding::pkcs7 ? "pkcs7" : "zero", "--blob",
                         encrypt ? k.enc_blob : k.dec_blob};
}

bytes cipher_fixture::expected_cipher(cipher_mode mode, padding pad, const key_set& k,
                                      const bytes& plain) const {
    // Zero fill is applied here, before the reference runs; PKCS#7 padding is left to the
    // reference.
    const bytes data = pad == padding::pkcs7 ? plain : zero_filled(plain);
    return mode == cipher_mode::cbc
               ? reference_cbc(direction::encrypt, k.key, from_hex(iv_hex_), data, pad)
               : reference_ecb(direction::encrypt, k.key, data, pad);
}

}  // namespace qvtest
