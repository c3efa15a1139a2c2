// Shared helpers of the test suites: provisioning, the trusted AES
// reference, and reproducible random data.
#ifndef QUVELORA_TESTS_SUPPORT_H
#define QUVELORA_TESTS_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "provision/key_blob.h"
#include "provision/key_encodings.h"
#include "quvelora/exports.h"

namespace qvtest {

using bytes = std::vector<std::uint8_t>;
// What a call does, in the library's own words: the suites' AES reference,
// blobs and fixtures take these, never booleans.
using quvelora::cipher_mode;
using quvelora::direction;
using quvelora::padding;

// The key-encoding files written by this build.
const quvelora::provision::key_encodings& build_encodings();
const quvelora::provision::key_encodings& identity_encodings();

bytes random_bytes(std::mt19937_64& rng, std::size_t n);

// make_blob provisions `key` for `dir` with the given encodings.
bytes make_blob(const quvelora::provision::key_encodings& encodings,
                quvelora::provision::direction dir, const bytes& key,
                const std::uint8_t mask[3] = nullptr);

// reference_ecb and reference_cbc run the suites' trusted AES in direction
// `dir` over the whole of `data`. With padding::pkcs7 they pad and unpad;
// with padding::zero_fill they leave the data as it is, so `data` must be a
// multiple of 16 bytes (zero_filled makes it one). They throw where OpenSSL
// refuses: a bad key or IV length, a partial block, bad padding. The AES
// behind them is OpenSSL's EVP where the build has OpenSSL for the target
// (support/reference_openssl.cpp), and the provisioning's own AES otherwise,
// that is on Windows (support/reference_builtin.cpp).
bytes reference_ecb(direction dir, const bytes& key, const bytes& data, padding pad);
bytes reference_cbc(direction dir, const bytes& key, const bytes& iv, const bytes& data,
                    padding pad);

#ifdef QVTEST_HAVE_OPENSSL
// openssl_ecb and openssl_cbc are the same calls through OpenSSL itself, for
// the tests that hold the provisioning's AES against OpenSSL. They exist in
// builds with OpenSSL only, where the reference functions are these.
bytes openssl_ecb(direction dir, const bytes& key, const bytes& data, padding pad);
bytes openssl_cbc(direction dir, const bytes& key, const bytes& iv, const bytes& data, padding pad);
#endif

// zero_filled is `data` followed by zero bytes up to a multiple of 16.
bytes zero_filled(const bytes& data);

bytes from_hex(const std::string& hex);

// scratch_dir is a fresh, empty directory below `root` named for the running
// test, so that tests running in parallel never share files.
std::filesystem::path scratch_dir(const std::filesystem::path& root);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);
bytes read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const bytes& data);

// listing is the names of the entries of `dir`, sorted.
std::set<std::string> listing(const std::filesystem::path& dir);

// count_lines is the number of newline characters in `s`.
int count_lines(const std::string& s);

// kLineEnd ends a line that a program prints to its standard output or
// error, which are in text mode on Windows.
#if defined(_WIN32)
inline constexpr const char* kLineEnd = "\r\n";
#else
inline constexpr const char* kLineEnd = "\n";
#endif

}  // namespace qvtest

#endif
