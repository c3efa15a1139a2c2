// The fixture of the tests that run one of the tools (quvelora,
// quvelora-keyblob, quvelora-tablegen) as a separate process, the way an
// operator runs it: a fresh directory for each test's files, and the runs.
// For the quvelora command's encrypt and decrypt it also keeps key blobs of
// the three key sizes on disk, written once per test suite, and the
// arguments and expected bytes of a cipher run.
#ifndef QUVELORA_TESTS_SUPPORT_COMMAND_FIXTURE_H
#define QUVELORA_TESTS_SUPPORT_COMMAND_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/test_support.h"

namespace qvtest {

// upper is `s` with its ASCII letters in upper case, for hex text and for
// looking for key text in messages whatever its case.
std::string upper(std::string s);

// command_fixture runs `program`; each test gets a fresh, empty directory
// named for it below `root` (the suite's QUVELORA_TEST_TMPDIR), so that tests
// running in parallel never share files.
class command_fixture : public ::testing::Test {
  protected:
    command_fixture(std::filesystem::path program, std::filesystem::path root);

    void SetUp() override;

    // dir is this test's directory, and path is `name` in it.
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    // files is --in `in` --out `out`, both in this test's directory.
    arguments files(const std::string& in, const std::string& out) const;

    // run starts the program with `a` and `options` (empty standard input
    // unless they say otherwise) and waits for it, capturing standard output
    // and error.
    process_result run(const arguments& a, const process_options& options = {}) const;

    // run_with_input is run with standard input read from the file `input`.
    process_result run_with_input(const arguments& a, const std::filesystem::path& input) const;

  private:
    std::filesystem::path program_, root_, dir_;
};

// key_set is an AES key and the files of its encrypting and decrypting blobs.
struct key_set {
    bytes key;
    std::string enc_blob, dec_blob;
};

// cipher_case is one run of a table of cipher runs over sizes.
struct cipher_case {
    cipher_mode mode;
    padding pad;
    std::size_t size;
};

// cipher_cases is every mode (ECB, then CBC) with every padding (PKCS#7,
// then zero fill) at every one of `sizes`, in that order.
std::vector<cipher_case> cipher_cases(const std::vector<std::size_t>& sizes);

// seed_of is the seed of the case's random input, its own for each case.
std::uint64_t seed_of(const cipher_case& c);

// Failure messages show "cbc pkcs7 17"; test names are "CbcPkcs7_17".
void PrintTo(const cipher_case& c, std::ostream* os);
std::string cipher_case_name(const ::testing::TestParamInfo<cipher_case>& info);

// cipher_fixture is command_fixture for the quvelora command's encrypt and
// decrypt with `iv_hex` as the IV of every CBC run. A suite's
// SetUpTestSuite calls write_key_sets; keys_ then holds one AES-128, one
// AES-192 and one AES-256 key, in that order, with their blobs for this
// build's tables.
class cipher_fixture : public command_fixture {
  protected:
    cipher_fixture(std::filesystem::path program, std::filesystem::path root, std::string iv_hex);

    // write_key_sets draws the keys from `seed` and writes their blobs into
    // a directory below `root` of this process's own: ctest runs each test
    // in its own process, many at once.
    static void write_key_sets(const std::filesystem::path& root, std::uint64_t seed);
    static void TearDownTestSuite();

    // cipher_args is `encrypt` or `decrypt` with --mode, --padding, the IV
    // for CBC and the blob of `k` for `dir`.
    arguments cipher_args(direction dir, cipher_mode mode, padding pad, const key_set& k) const;

    // expected_cipher is what encrypting `plain` with `k` must give; with
    // padding::zero_fill the command fills the last block with zeros.
    bytes expected_cipher(cipher_mode mode, padding pad, const key_set& k,
                          const bytes& plain) const;

    const std::string& iv_hex() const { return iv_hex_; }

    static inline std::filesystem::path keys_dir_;
    static inline std::vector<key_set> keys_;

  private:
    std::string iv_hex_;
};

}  // namespace qvtest

#endif
