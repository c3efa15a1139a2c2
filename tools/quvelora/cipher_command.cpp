#include "cipher_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "common/command_line.h"
#include "common/files.h"
#include "common/hex.h"
#include "common/secret_bytes.h"
#include "library.h"
#include "quvelora/blob_layout.h"
#include "quvelora/wipe.h"
#include "stream_io.h"

namespace quvelora::cli {

const char* const kEncryptUsage =
    "usage: quvelora encrypt --mode ecb|cbc [--padding pkcs7|zero] --blob FILE [--iv HEX]\n"
    "                        [--in FILE] [--out FILE] [--key-bits N] [--library PATH]\n"
    "  Encrypts --in (default standard input) into --out (default standard output)\n"
    "  with an encrypting key blob made by `quvelora keyblob --direction encrypt`.\n"
    "  --mode cbc needs --iv, 32 hex digits. PKCS#7 padding is the default and\n"
    "  matches `openssl enc`; zero fills the last block with zero bytes. The key\n"
    "  size follows from the blob's length (180, 212 or 244 bytes); --key-bits\n"
    "  128|192|256 insists on one. The library is --library PATH, else the one\n"
    "  beside this program, else the system's.\n";

const char* const kDecryptUsage =
    "usage: quvelora decrypt --mode ecb|cbc [--padding pkcs7|zero] --blob FILE [--iv HEX]\n"
    "                        [--in FILE] [--out FILE] [--key-bits N] [--library PATH]\n"
    "  Decrypts --in (default standard input) into --out (default standard output)\n"
    "  with a decrypting key blob made by `quvelora keyblob --direction decrypt`.\n"
    "  The options are those of `quvelora encrypt`. With PKCS#7 the padding is\n"
    "  checked and removed; with zero fill the output keeps the filled last block.\n"
    "  A named --out file appears only when decryption succeeded.\n";

namespace {

constexpr std::size_t kDefaultChunk = 1u << 20;
constexpr std::size_t kMaxChunk = 64u << 20;
constexpr std::size_t kMaxBlobFile = 1024;

struct options {
    std::string mode, padding = "pkcs7", blob, iv_hex, in, out, library, key_bits, chunk;
    bool have_iv = false;
};

// The library calls of one run. `plain` handles every whole chunk; `last`
// the final one, with the padding when there is padding.
struct cipher_calls {
    bool cbc = false;
    ecb_function ecb_plain = nullptr, ecb_last = nullptr;
    cbc_function cbc_plain = nullptr, cbc_last = nullptr;
    std::int32_t key_bits = 0;
    const std::uint8_t* blob = nullptr;

    std::int32_t call(bool last, std::uint8_t* buf, std::int32_t len, std::int32_t* out_len,
                      const std::uint8_t* iv) const {
        if (cbc) return (last ? cbc_last : cbc_plain)(buf, len, buf, out_len, key_bits, blob, iv);
        return (last ? ecb_last : ecb_plain)(buf, len, buf, out_len, key_bits, blob);
    }
};

std::string status_message(std::int32_t status, bool encrypting) {
    switch (status) {
        case ERR_BAD_PADDING:
            return "bad padding: the input is not ciphertext of this key, or the blob is not the "
                   "decrypting blob of the key that encrypted it";
        case ERR_LENGTH_NOT_MULTIPLE:
            return "the input is not a whole number of 16-byte blocks, so it is not ciphertext";
        case ERR_KEY_BITS:
            return "the library refused the key size";
        default: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(status));
            return std::string("the library's ") + (encrypting ? "encryption" : "decryption") +
                   " failed with status " + hex;
        }
    }
}

// Streams `in` to `out`. Encryption sends each whole chunk through the plain
// function as it arrives and the short remainder (possibly empty) through
// the padded one. Decryption cannot tell the last chunk before the input
// ends, so it holds one chunk back. CBC continues across calls with the last
// ciphertext block of the previous chunk as the next IV.
bool stream(const cipher_calls& calls, bool encrypting, std::size_t chunk,
            const std::uint8_t iv_in[16], input_stream& in, output_stream& out,
            std::int32_t& status, std::string& error) {
    std::uint8_t iv[16] = {};
    if (iv_in) std::memcpy(iv, iv_in, 16);
    progress_bar bar(in.size());
    long long done = 0;
    std::vector<std::uint8_t> current(chunk + 16), next(encrypting ? 0 : chunk + 16);
    long long got = in.read_full(current.data(), chunk, error);
    if (got < 0) return false;
    for (;;) {
        bool last = static_cast<std::size_t>(got) < chunk;
        long long got_next = 0;
        if (!encrypting && !last) {
            got_next = in.read_full(next.data(), chunk, error);
            if (got_next < 0) return false;
            last = got_next == 0;
        }
        std::uint8_t next_iv[16] = {};
        bool chained = false;
        const auto len = static_cast<std::int32_t>(got);
        // Decryption overwrites its ciphertext, so the chaining block is
        // taken before the call.
        if (calls.cbc && !encrypting && len >= 16) {
            std::memcpy(next_iv, current.data() + len - 16, 16);
            chained = true;
        }
        auto out_len = static_cast<std::int32_t>(current.size());
        status = calls.call(last, current.data(), len, &out_len, iv);
        if (status != STATUS_OK) {
            bar.finish();
            error = status == ERR_BAD_PADDING && done == 0 && got == 0
                        ? "the input is empty, and PKCS#7 ciphertext has at least one block"
                        : status_message(status, encrypting);
            return false;
        }
        if (calls.cbc && encrypting && out_len >= 16) {
            std::memcpy(next_iv, current.data() + out_len - 16, 16);
            chained = true;
        }
        if (chained) std::memcpy(iv, next_iv, 16);
        if (!out.write(current.data(), static_cast<std::size_t>(out_len), error)) {
            bar.finish();
            return false;
        }
        done += got;
        bar.update(done);
        if (last) break;
        if (!encrypting) {
            std::swap(current, next);
            got = got_next;
        } else {
            got = in.read_full(current.data(), chunk, error);
            if (got < 0) return false;
        }
    }
    bar.finish();
    return true;
}

}  // namespace

int run_cipher(const std::string& program, bool encrypting, const std::vector<std::string>& args) {
    auto fail = [&](const std::string& message, int code = 2) {
        std::fprintf(stderr, "%s: error: %s\n", program.c_str(), message.c_str());
        return code;
    };
    options opt;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(encrypting ? kEncryptUsage : kDecryptUsage, stdout);
            return 0;
        }
        std::string* target = nullptr;
        if (arg == "--mode")
            target = &opt.mode;
        else if (arg == "--padding")
            target = &opt.padding;
        else if (arg == "--blob")
            target = &opt.blob;
        else if (arg == "--iv")
            target = &opt.iv_hex;
        else if (arg == "--in")
            target = &opt.in;
        else if (arg == "--out")
            target = &opt.out;
        else if (arg == "--library")
            target = &opt.library;
        else if (arg == "--key-bits")
            target = &opt.key_bits;
        else if (arg == "--chunk-size")  // for tests of the chunk boundaries; not in --help
            target = &opt.chunk;
        else  // never echoes a value: it may be a misplaced key
            return fail(tools::unrecognised_argument(arg, i));
        if (i + 1 >= args.size()) return fail(arg + " needs a value");
        *target = args[++i];
        if (target == &opt.iv_hex) opt.have_iv = true;
    }
    if (opt.mode != "ecb" && opt.mode != "cbc") return fail("--mode must be ecb or cbc");
    const bool cbc = opt.mode == "cbc";
    if (opt.padding != "pkcs7" && opt.padding != "zero")
        return fail("--padding must be pkcs7 or zero");
    const bool pkcs7 = opt.padding == "pkcs7";
    if (opt.blob.empty()) return fail("--blob FILE is required");

    std::uint8_t iv[16] = {};
    if (cbc) {
        if (!opt.have_iv) return fail("--mode cbc needs --iv HEX (16 bytes as 32 hex digits)");
        const auto parsed = tools::parse_hex(opt.iv_hex);
        if (!parsed || parsed->size() != 16)
            return fail("--iv must be 16 bytes as 32 hex digits (0-9, a-f)");
        std::memcpy(iv, parsed->data(), 16);
    } else if (opt.have_iv) {
        return fail("--iv is only for --mode cbc");
    }

    std::size_t chunk = kDefaultChunk;
    if (!opt.chunk.empty()) {
        std::size_t n = 0;
        for (char c : opt.chunk) {
            if (c < '0' || c > '9' || n > kMaxChunk) return fail("bad --chunk-size");
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (n == 0 || n % 16 != 0 || n > kMaxChunk)
            return fail("--chunk-size must be a positive multiple of 16");
        chunk = n;
    }

    // The blob is read into wiped storage; the read buffer is reserved up
    // front so it is never reallocated, and wiped too.
    std::string error;
    tools::secret_bytes blob;
    {
        std::vector<std::uint8_t> data;
        const bool ok = tools::read_file(opt.blob, kMaxBlobFile, data, error);
        if (ok) blob = tools::secret_bytes(data.data(), data.size());
        secure_wipe(data.data(), data.size());
        if (!ok) return fail("key blob " + error);
    }
    const std::int32_t key_bits = layout::key_bits_for_blob(blob.size());
    if (key_bits == 0)
        return fail("key blob " + opt.blob + " has " + std::to_string(blob.size()) +
                    " bytes; a key blob has 180, 212 or 244 (AES-128, -192, -256)");
    if (!opt.key_bits.empty()) {
        if (opt.key_bits != "128" && opt.key_bits != "192" && opt.key_bits != "256")
            return fail("--key-bits must be 128, 192 or 256");
        if (std::to_string(key_bits) != opt.key_bits)
            return fail("key blob " + opt.blob + " is for AES-" + std::to_string(key_bits) +
                        ", not AES-" + opt.key_bits);
    }

    library lib;
    if (!lib.open(opt.library, error)) return fail(error);
    cipher_calls calls;
    calls.cbc = cbc;
    calls.key_bits = key_bits;
    calls.blob = blob.data();
    const std::string prefix = std::string("quvelora_dynamic_") + (cbc ? "cbc_" : "ecb_") +
                               (encrypting ? "encrypt" : "decrypt");
    const std::string plain_name = prefix;
    const std::string last_name = pkcs7 ? prefix + "_pkcs7" : prefix;
    if (cbc) {
        calls.cbc_plain = lib.function<cbc_function>(plain_name.c_str());
        calls.cbc_last = lib.function<cbc_function>(last_name.c_str());
    } else {
        calls.ecb_plain = lib.function<ecb_function>(plain_name.c_str());
        calls.ecb_last = lib.function<ecb_function>(last_name.c_str());
    }
    const bool found = cbc ? calls.cbc_plain && calls.cbc_last : calls.ecb_plain && calls.ecb_last;
    if (!found)
        return fail(lib.description() + " does not export " +
                    (cbc ? (calls.cbc_plain ? last_name : plain_name)
                         : (calls.ecb_plain ? last_name : plain_name)));

    input_stream in;
    if (!in.open(opt.in, error)) return fail(error);
    output_stream out;
    if (!out.open(opt.out, error)) return fail(error);
    std::int32_t status = STATUS_OK;
    if (!stream(calls, encrypting, chunk, cbc ? iv : nullptr, in, out, status, error))
        return fail(error, status != STATUS_OK ? 1 : 2);
    if (!out.commit(error)) return fail(error);
    return 0;
}

}  // namespace quvelora::cli
