#include "selftest_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/command_line.h"
#include "common/os_random.h"
#include "common/secret_bytes.h"
#include "library.h"
#include "provision/aes_reference.h"
#include "provision/key_blob.h"
#include "provision/key_encodings.h"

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

}  // namespace

int run_selftest(const std::string& program, const std::vector<std::string>& args) {
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "%s: error: %s\n", program.c_str(), message.c_str());
        return 2;
    };
    std::string encodings_path, library_path;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kSelftestUsage, stdout);
            return 0;
        }
        std::string* target = nullptr;
        if (arg == "--encodings")
            target = &encodings_path;
        else if (arg == "--library")
            target = &library_path;
        else  // never echoes a value: it may be a misplaced key
            return fail(tools::unrecognised_argument(arg, i));
        if (i + 1 >= args.size()) return fail(arg + " needs a value");
        *target = args[++i];
    }
    if (encodings_path.empty()) return fail("--encodings FILE is required");

    std::string error;
    provision::key_encodings encodings;
    if (!provision::load_key_encodings(encodings_path, encodings, error)) return fail(error);
    library lib;
    if (!lib.open(library_path, error)) return fail(error);
    void* functions[kExportCount];
    for (std::size_t f = 0; f < kExportCount; ++f) {
        functions[f] = lib.function<void*>(kExports[f].name);
        if (functions[f] == nullptr)
            return fail(lib.description() + " does not export " + kExports[f].name);
    }

    int checks = 0, failures = 0;
    std::string first_failure;
    for (const std::size_t key_len : {16u, 24u, 32u}) {
        tools::secret_bytes key(key_len);
        std::uint8_t masks[6], iv[16];
        if (!tools::os_random(key.data(), key.size()) || !tools::os_random(masks, sizeof masks) ||
            !tools::os_random(iv, sizeof iv))
            return fail("the system's random generator failed");
        const tools::secret_bytes enc_blob = provision::make_key_blob(
            encodings, provision::direction::encrypt, key.data(), key.size(), masks);
        const tools::secret_bytes dec_blob = provision::make_key_blob(
            encodings, provision::direction::decrypt, key.data(), key.size(), masks + 3);
        aes::round_keys keys;
        aes::expand_key(key.data(), key.size(), keys);
        const auto key_bits = static_cast<std::int32_t>(key_len * 8);

        for (const std::size_t len : kLengths) {
            bytes plain(len);
            if (len > 0 && !tools::os_random(plain.data(), len))
                return fail("the system's random generator failed");
            for (std::size_t f = 0; f < kExportCount; ++f) {
                const export_info& fc = kExports[f];
                const bytes cipher = aes::encrypt(keys, fc.mode, fc.pad, iv, plain);
                bytes in, expected;
                if (fc.encrypting()) {
                    in = plain;
                    expected = cipher;
                } else {
                    in = cipher;
                    expected = plain;
                    if (!fc.pkcs7()) expected.resize(cipher.size(), 0);
                }
                // Without padding, an empty input gives an empty output with
                // any key, which would prove nothing about the pair.
                if (!fc.pkcs7() && len == 0) continue;
                bytes out(in.size() + 16);
                auto out_len = static_cast<std::int32_t>(out.size());
                const std::uint8_t dummy = 0;
                const std::uint8_t* in_ptr = in.empty() ? &dummy : in.data();
                const std::uint8_t* blob = fc.encrypting() ? enc_blob.data() : dec_blob.data();
                std::int32_t status;
                if (fc.cbc())
                    status = reinterpret_cast<cbc_function>(functions[f])(
                        in_ptr, static_cast<std::int32_t>(in.size()), out.data(), &out_len,
                        key_bits, blob, iv);
                else
                    status = reinterpret_cast<ecb_function>(functions[f])(
                        in_ptr, static_cast<std::int32_t>(in.size()), out.data(), &out_len,
                        key_bits, blob);
                ++checks;
                const bool ok = status == STATUS_OK &&
                                static_cast<std::size_t>(out_len) == expected.size() &&
                                std::equal(expected.begin(), expected.end(), out.begin());
                if (!ok && failures++ == 0)
                    first_failure = std::string(fc.short_name()) + " AES-" +
                                    std::to_string(key_bits) + " on " + std::to_string(len) +
                                    " bytes";
            }
        }
    }

    const std::string pair = lib.description() + " and " + encodings_path;
    if (failures == 0) {
        std::printf(
            "%s: PASS: %s belong together (%d checks of AES-128/192/256, ECB and CBC, "
            "zero fill and PKCS#7 agree with the reference AES)\n",
            program.c_str(), pair.c_str(), checks);
        return 0;
    }
    if (failures == checks) {
        std::printf(
            "%s: FAIL: %s do not belong together (all %d checks disagree with the "
            "reference AES); use the key-encoding file of the library's own build\n",
            program.c_str(), pair.c_str(), checks);
    } else {
        std::printf(
            "%s: FAIL: the library disagrees with the reference AES in %d of %d checks, "
            "first in %s\n",
            program.c_str(), failures, checks, first_failure.c_str());
    }
    return 1;
}

}  // namespace quvelora::cli
