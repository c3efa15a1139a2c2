/*
 * Runs one zero block through the library's ECB zero-fill function for the chosen direction and
 * compares the start of the result with a value from the command line. run_check gives its option
 * table to tools::run_command, whose callback lets check fill a request and passes it on to act
 * only when that worked. A false from check becomes exit code 2, while act chooses 0, 1 or 2
 * itself. Error texts travel back through `error`; the verdict goes to standard output.
 */
#include "check_command.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "blob_file.h"
#include "common/command_line.h"
#include "common/hex.h"
#include "common/options.h"
#include "common/secret_bytes.h"
#include "library.h"
#include "provision/key_blob.h"
#include "quvelora/exports.h"
#include "quvelora/wipe.h"

namespace quvelora::cli {

// A const at namespace scope would be private to its source file by default; the extern
// declaration in the included header is what makes it visible to other files.
const char* const kCheckUsage =
    "usage: quvelora check --blob FILE --direction encrypt|decrypt --check-value HEX6\n"
    "                      [--key-bits N] [--library PATH]\n"
    "  Runs one all-zero block through the library's ECB function of the direction\n"
    "  with the key blob and compares the first three bytes of the result with the\n"
    "  check value that `quvelora keyblob` printed for the blob. Prints one line and\n"
    "  exits 0 when they agree, 1 when they do not: the blob was made for another\n"
    "  build of the library or for the other direction, or is damaged, or the check\n"
    "  value is not the blob's. The key size follows from the blob's length (180,\n"
    "  212 or 244 bytes); --key-bits 128|192|256 insists on one. The library is\n"
    "  --library PATH, else the one beside this program, else the system's.\n"
    "  Exit code 2 for usage and file errors.\n";

namespace {

constexpr tools::declared_option kOptions[] = {
    {"--blob", true},     {"--direction", true}, {"--check-value", true},
    {"--key-bits", true}, {"--library", true},
};

// request is a checked command line.
struct request {
    std::string blob_path, library;
    direction dir = direction::encrypt;
    // The size of this array sets both the length accepted by check_check_value and the number of
    // bytes act compares. The usage and error texts state six digits separately.
    std::uint8_t check_value[provision::kCheckValueBytes] = {};
    // act hands the library a pointer into this storage, so the request has to outlive the call.
    tools::secret_bytes blob;
    std::int32_t key_bits = 0;
};

// check_check_value reads --check-value: three bytes as six hex digits,
// either case.
bool check_check_value(const tools::option_values& values, request& req, std::string& error) {
    if (!values.given("--check-value"))
        return tools::failed(error, "--check-value HEX6 is required");
    const auto parsed = tools::parse_hex(values.value("--check-value"));
    // Two hex digits make one byte, so "a1b2c3" gives a1, b2, c3 and passes, while "a1b2" parses
    // to two bytes and is refused here. The loop below relies on the exact size.
    if (!parsed || parsed->size() != sizeof req.check_value)
        return tools::failed(error,
                             "--check-value is 6 hex digits, as `quvelora keyblob` printed them");
    for (std::size_t i = 0; i < sizeof req.check_value; ++i) req.check_value[i] = (*parsed)[i];
    return true;
}

// check turns the parsed options into a request, in the order the usage
// lists them, and reads the blob last.
bool check(const tools::option_values& values, request& req, std::string& error) {
    // Kept in the request because act names the file in its verdict.
    req.blob_path = values.value("--blob");
    if (req.blob_path.empty()) return tools::failed(error, "--blob FILE is required");
    const auto dir = provision::parse_direction(values.value("--direction"));
    if (!dir) return tools::failed(error, "--direction must be encrypt or decrypt");
    req.dir = *dir;
    if (!check_check_value(values, req, error)) return false;
    if (!library_option(values, req.library, error)) return false;
    // With the blob read last, a mistake in another option is reported without key material having
    // been loaded.
    return read_key_blob(req.blob_path, values.value("--key-bits"), req.blob, req.key_bits, error);
}

// zero_block_name is the ECB zero-fill export of `dir`.
const char* zero_block_name(direction dir) {
    // Zero fill suits a single full block: 16 bytes in give 16 bytes out. PKCS#7 encryption would
    // append a whole block of padding, and its decryption would check padding that this block does
    // not carry.
    for (const export_info& e : kExports)
        if (e.mode == cipher_mode::ecb && e.pad == padding::zero_fill && e.dir == dir)
            return e.name;
    return nullptr;  // the export list has every combination
}

// act runs the zero block through the library and prints the verdict.
int act(const std::string& program, const request& req, std::string& error) {
    library lib;
    // fn below comes from lib, so lib has to stay open until the call is over. A library that
    // cannot be opened, or lacks the export, counts as a file error, not as a failed check.
    if (!lib.open(req.library, error)) return 2;
    const char* name = zero_block_name(req.dir);
    const auto fn = lib.function<ecb_function>(name);
    if (fn == nullptr) {
        error = lib.description() + " does not export " + name;
        return 2;
    }
    const std::uint8_t zero[16] = {};
    std::uint8_t out[16] = {};
    // Goes in as the room in `out` and comes back as the length produced, which is tested below.
    std::int32_t out_len = sizeof out;
    const std::int32_t status = fn(zero, sizeof zero, out, &out_len, req.key_bits, req.blob.data());
    // Every byte is compared, so the time taken does not tell where a
    // wrong check value first differs.
    unsigned differ = 0;
    // XOR gives zero only for equal bytes, and OR keeps any set bit: 5a against 5b leaves 01, and
    // later equal bytes cannot clear it.
    for (std::size_t i = 0; i < sizeof req.check_value; ++i)
        differ |= static_cast<unsigned>(out[i] ^ req.check_value[i]);
    // The wipe comes before the first return after the call, so both failure and verdict paths
    // pass through it. The comparison has already taken what it needs from `out`.
    secure_wipe(out, sizeof out);
    // Tested before `differ` is used, because after a refused call the comparison says nothing
    // about the blob.
    if (status != STATUS_OK || out_len != static_cast<std::int32_t>(sizeof out)) {
        // "0x", eight digits and the terminator take 11 characters.
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
        error = lib.description() + " refused one block with status " + text;
        return 1;
    }
    const std::string what = "key blob " + req.blob_path + " (AES-" + std::to_string(req.key_bits) +
                             ", " + (req.dir == direction::encrypt ? "encrypt" : "decrypt") +
                             ") through " + lib.description();
    if (differ == 0) {
        std::printf("%s: PASS: %s gives its check value\n", program.c_str(), what.c_str());
        return 0;
    }
    std::printf(
        "%s: FAIL: %s does not give the check value; the blob was made for another "
        "build or the other direction, or is damaged, or the check value is not its own\n",
        program.c_str(), what.c_str());
    return 1;
}

}  // namespace

int run_check(const std::string& program, const std::vector<std::string>& args) {
    return tools::run_command(program, kCheckUsage, kOptions, args,
                              [&](const tools::option_values& values, std::string& error) {
                                  // Local to the callback, so the request and its blob storage are
                                  // gone by the time run_command gets the exit code.
                                  request req;
                                  return check(values, req, error) ? act(program, req, error) : 2;
                              });
}

}  // namespace quvelora::cli
