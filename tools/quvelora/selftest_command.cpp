#include "selftest_command.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "common/options.h"
#include "common/secret_bytes.h"
#include "library.h"
#include "provision/aes_reference.h"
#include "provision/key_blob.h"
#include "provision/key_encodings.h"
#include "quvelora/os_random.h"
#include "quvelora/wipe.h"

namespace quvelora::cli {

const char* const kSelftestUsage =
    "usage: quvelora selftest --encodings FILE [--library PATH]\n"
    "  Provisions a fresh random key of each size from the key-encoding FILE,\n"
    "  encrypts and decrypts random data through every function of the library\n"
    "  (ECB and CBC, zero fill and PKCS#7) and compares the results with the\n"
    "  built-in reference AES. Prints one line saying whether the library and\n"
    "  the key-encoding file belong together; exits 0 when they do.\n";

namespace {

using bytes = std::vector<std::uint8_t>;

// Plaintext lengths: empty, partial, exact and multi-block inputs.
constexpr std::size_t kLengths[] = {0, 1, 15, 16, 17, 64, 1000};

constexpr tools::declared_option kOptions[] = {{"--encodings", true}, {"--library", true}};

constexpr const char* kRandomFailed = "the system's random generator failed";

// subject is what a checked command line names: the key-encoding file's
// contents and the library's eight functions, in kExports order.
struct subject {
    std::string encodings_path;
    provision::key_encodings encodings;
    library lib;
    void* functions[kExportCount] = {};
};

// fresh_key is a random key of one size, its blobs for both directions and
// its reference round keys, with a random IV for the CBC checks.
struct fresh_key {
    tools::secret_bytes enc_blob, dec_blob;
    aes::round_keys keys;
    std::uint8_t iv[16] = {};
    std::int32_t key_bits = 0;
};

// tally counts the checks and names the first that failed.
struct tally {
    int checks = 0, failures = 0;
    std::string first_failure;
};

// check loads the key-encoding file and the library that the options name
// and looks up every export.
bool check(const tools::option_values& values, subject& s, std::string& error) {
    s.encodings_path = values.value("--encodings");
    if (s.encodings_path.empty()) return tools::failed(error, "--encodings FILE is required");
    std::string library_path;
    if (!library_option(values, library_path, error) ||
        !provision::load_key_encodings(s.encodings_path, s.encodings, error) ||
        !s.lib.open(library_path, error))
        return false;
    for (std::size_t f = 0; f < kExportCount; ++f) {
        s.functions[f] = s.lib.function<void*>(kExports[f].name);
        if (s.functions[f] == nullptr)
            return tools::failed(error,
                                 s.lib.description() + " does not export " + kExports[f].name);
    }
    return true;
}

// make_fresh_key provisions a random key of `key_len` bytes from `encodings`.
bool make_fresh_key(const provision::key_encodings& encodings, std::size_t key_len, fresh_key& k,
                    std::string& error) {
    tools::secret_bytes key(key_len);
    std::uint8_t masks[6];
    if (!os_random_fill(key.data(), key.size()) || !os_random_fill(masks, sizeof masks) ||
        !os_random_fill(k.iv, sizeof k.iv))
        return tools::failed(error, kRandomFailed);
    k.enc_blob =
        provision::make_key_blob(encodings, direction::encrypt, key.data(), key.size(), masks);
    k.dec_blob =
        provision::make_key_blob(encodings, direction::decrypt, key.data(), key.size(), masks + 3);
    secure_wipe(masks, sizeof masks);
    aes::expand_key(key.data(), key.size(), k.keys);
    k.key_bits = static_cast<std::int32_t>(key_len * 8);
    return true;
}

// agrees runs export `e` at `function` with key `k` on `plain` (or on the
// reference ciphertext of `plain`, when `e` decrypts) and tells whether it
// gives what the reference AES gives.
bool agrees(const export_info& e, void* function, const fresh_key& k, const bytes& plain) {
    const bytes cipher = aes::encrypt(k.keys, e.mode, e.pad, k.iv, plain);
    bytes in = plain, expected = cipher;
    if (!e.encrypting()) {
        in = cipher;
        expected = plain;
        if (!e.pkcs7()) expected.resize(cipher.size(), 0);
    }
    bytes out(in.size() + 16);
    auto out_len = static_cast<std::int32_t>(out.size());
    const std::uint8_t dummy = 0;
    const std::uint8_t* in_ptr = in.empty() ? &dummy : in.data();
    const auto in_len = static_cast<std::int32_t>(in.size());
    const std::uint8_t* blob = e.encrypting() ? k.enc_blob.data() : k.dec_blob.data();
    const std::int32_t status =
        e.cbc() ? reinterpret_cast<cbc_function>(function)(in_ptr, in_len, out.data(), &out_len,
                                                           k.key_bits, blob, k.iv)
                : reinterpret_cast<ecb_function>(function)(in_ptr, in_len, out.data(), &out_len,
                                                           k.key_bits, blob);
    return status == STATUS_OK && static_cast<std::size_t>(out_len) == expected.size() &&
           std::equal(expected.begin(), expected.end(), out.begin());
}

// act checks every export with a fresh key of each size on each of
// kLengths, counting into `t`.
bool act(const subject& s, tally& t, std::string& error) {
    for (const std::size_t key_len : {16u, 24u, 32u}) {
        fresh_key k;
        if (!make_fresh_key(s.encodings, key_len, k, error)) return false;
        for (const std::size_t len : kLengths) {
            bytes plain(len);
            if (len > 0 && !os_random_fill(plain.data(), len))
                return tools::failed(error, kRandomFailed);
            for (std::size_t f = 0; f < kExportCount; ++f) {
                const export_info& e = kExports[f];
                // Some checks prove nothing about the pair. Without padding,
                // an empty input gives an empty output with any key. With
                // PKCS#7, decrypting the one block of an empty message checks
                // only its count byte, which a wrong table set gets right once
                // in 256 tries, and one such lucky check would turn "do not
                // belong together" into a disagreement of some checks.
                if (len == 0 && (!e.pkcs7() || !e.encrypting())) continue;
                ++t.checks;
                if (!agrees(e, s.functions[f], k, plain) && t.failures++ == 0)
                    t.first_failure = std::string(e.short_name()) + " AES-" +
                                      std::to_string(k.key_bits) + " on " + std::to_string(len) +
                                      " bytes";
            }
        }
    }
    return true;
}

// report prints the verdict line of `t` and returns the exit code.
int report(const std::string& program, const subject& s, const tally& t) {
    const std::string pair = s.lib.description() + " and " + s.encodings_path;
    if (t.failures == 0) {
        std::printf(
            "%s: PASS: %s belong together (%d checks of AES-128/192/256, ECB and CBC, "
            "zero fill and PKCS#7 agree with the reference AES)\n",
            program.c_str(), pair.c_str(), t.checks);
        return 0;
    }
    if (t.failures == t.checks) {
        std::printf(
            "%s: FAIL: %s do not belong together (all %d checks disagree with the "
            "reference AES); use the key-encoding file of the library's own build\n",
            program.c_str(), pair.c_str(), t.checks);
    } else {
        std::printf(
            "%s: FAIL: the library disagrees with the reference AES in %d of %d checks, "
            "first in %s\n",
            program.c_str(), t.failures, t.checks, t.first_failure.c_str());
    }
    return 1;
}

}  // namespace

int run_selftest(const std::string& program, const std::vector<std::string>& args) {
    return tools::run_command(program, kSelftestUsage, kOptions, args,
                              [&](const tools::option_values& values, std::string& error) {
                                  subject s;
                                  tally t;
                                  if (!check(values, s, error) || !act(s, t, error)) return 2;
                                  return report(program, s, t);
                              });
}

}  // namespace quvelora::cli
