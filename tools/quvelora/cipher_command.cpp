/*
 * Carries out the encrypt and decrypt subcommands by turning options into a request, looking up
 * two library functions and streaming the input through them. run_cipher installs the signal
 * cleanup and calls tools::run_command, whose callback runs check and then act. check stops at the
 * first problem; act opens the library, the output and the input in that order and hands them to
 * encrypt_stream or decrypt_stream. The output is committed only after the whole stream succeeded.
 * A failure status from the library gives exit code 1, other failures in check and act give 2.
 */
#include "cipher_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "blob_file.h"
#include "cipher_stream.h"
#include "common/command_line.h"
#include "common/hex.h"
#include "common/options.h"
#include "common/secret_bytes.h"
#include "common/signal_cleanup.h"
#include "library.h"
#include "quvelora/exports.h"
#include "stream_io.h"
#include "thread_count.h"

namespace quvelora::cli {

const char* const kEncryptUsage =
    "usage: quvelora encrypt --mode ecb|cbc [--padding pkcs7|zero] --blob FILE [--iv HEX]\n"
    "                        [--in FILE] [--out FILE] [--key-bits N] [--library PATH]\n"
    "                        [--threads N] [--no-progress] [--verbose]\n"
    "  Encrypts --in (default standard input) into --out (default standard output)\n"
    "  with an encrypting key blob made by `quvelora keyblob --direction encrypt`.\n"
    "  --mode cbc needs --iv, 32 hex digits. PKCS#7 padding is the default and\n"
    "  matches `openssl enc`; zero fills the last block with zero bytes. The key\n"
    "  size follows from the blob's length (180, 212 or 244 bytes); --key-bits\n"
    "  128|192|256 insists on one. The library is --library PATH, else the one\n"
    "  beside this program, else the system's.\n"
    "  --threads N (default: the CPUs this process may run on) spreads ECB over N\n"
    "  threads, as many as fit 256 MiB of buffers; CBC encryption chains every\n"
    "  block and uses one. The output is the same for every N. --verbose says how\n"
    "  many threads run. A progress bar shows on a terminal for inputs over 4 MiB;\n"
    "  --no-progress turns it off (errors are still shown). Options take their\n"
    "  value as the next argument or after '=' (--out=FILE).\n"
    "  A named --out file is written beside itself and renamed into place only on\n"
    "  success, keeping the mode (and, for root, the owner) of a file it replaces;\n"
    "  a link is followed. A device or FIFO (/dev/null, a pipe) is written\n"
    "  directly, and what it took cannot be taken back on failure; a socket cannot\n"
    "  be opened. --out is refused at once, before any input is read, when it is a\n"
    "  directory or cannot be written; output to a terminal (standard output or\n"
    "  --out /dev/tty) is refused.\n"
    "  Exit codes: 0 done, 1 the data could not be processed, 2 usage and file\n"
    "  errors (a closed pipe on standard output, a closed standard input or output,\n"
    "  a file-size limit). SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1,\n"
    "  SIGUSR2, SIGVTALRM, SIGXCPU, and SIGPIPE or SIGXFSZ sent by another\n"
    "  process, remove the unfinished --out file, print one line and end the\n"
    "  command by that signal; a signal ignored at the start stays ignored.\n";

const char* const kDecryptUsage =
    "usage: quvelora decrypt --mode ecb|cbc [--padding pkcs7|zero] --blob FILE [--iv HEX]\n"
    "                        [--in FILE] [--out FILE] [--key-bits N] [--library PATH]\n"
    "                        [--threads N] [--no-progress] [--verbose]\n"
    "  Decrypts --in (default standard input) into --out (default standard output)\n"
    "  with a decrypting key blob made by `quvelora keyblob --direction decrypt`.\n"
    "  The options are those of `quvelora encrypt`. With PKCS#7 the padding is\n"
    "  checked and removed; with zero fill the output keeps the filled last block.\n"
    "  A named --out file appears only when decryption succeeded; --out, exit codes\n"
    "  and signals are as for `quvelora encrypt`. --threads N spreads ECB and CBC\n"
    "  decryption over N threads.\n";

namespace {

// 64 MiB, or 67108864 bytes. Even with the 16 extra bytes of a stream buffer this fits the
// std::int32_t lengths that the library functions take.
constexpr std::size_t kMaxChunk = 64u << 20;

// The flag is true for an option that takes a value; the two switches have false.
constexpr tools::declared_option kOptions[] = {
    {"--mode", true},
    {"--padding", true},
    {"--blob", true},
    {"--iv", true},
    {"--in", true},
    {"--out", true},
    {"--library", true},
    {"--key-bits", true},
    {"--threads", true},
    {"--no-progress", false},
    {"--verbose", false},
    {"--chunk-size", true},  // for tests of the chunk boundaries; not in --help
};

// request is a checked command line.
struct request {
    direction dir = direction::encrypt;
    cipher_mode mode = cipher_mode::ecb;
    padding pad = padding::pkcs7;
    // Stays all zero in ECB mode, where act passes a null pointer instead.
    std::uint8_t iv[16] = {};
    // chunk keeps its default unless --chunk-size is given; check fills in threads and progress.
    stream_settings settings;
    bool verbose = false;
    // find_calls stores a pointer into this storage, so the request has to live, unchanged, until
    // streaming ends.
    tools::secret_bytes blob;
    std::int32_t key_bits = 0;
    // An empty `in` or `out` stands for the standard stream; check refuses an empty name that was
    // given explicitly.
    std::string in, out, library;
};

// check_mode_and_padding reads --mode and --padding (PKCS#7 by default).
bool check_mode_and_padding(const tools::option_values& values, request& req, std::string& error) {
    const std::string_view mode = values.value("--mode");
    // When --blob is absent too, one message names both, so the user need not run the command
    // twice to learn of them.
    if (!values.given("--mode"))
        return tools::failed(error, values.given("--blob")
                                        ? "--mode ecb|cbc is required"
                                        : "--mode ecb|cbc and --blob FILE are required");
    if (mode != "ecb" && mode != "cbc") return tools::failed(error, "--mode must be ecb or cbc");
    // Only the two accepted words get this far, so anything other than "cbc" is "ecb".
    req.mode = mode == "cbc" ? cipher_mode::cbc : cipher_mode::ecb;
    const std::string_view pad = values.value("--padding", "pkcs7");
    if (pad != "pkcs7" && pad != "zero")
        return tools::failed(error, "--padding must be pkcs7 or zero");
    req.pad = pad == "pkcs7" ? padding::pkcs7 : padding::zero_fill;
    return true;
}

// check_iv reads --iv, which CBC needs and ECB refuses.
bool check_iv(const tools::option_values& values, request& req, std::string& error) {
    if (req.mode != cipher_mode::cbc) {
        // True when --iv is absent; otherwise the result is the false of tools::failed. An IV
        // given with ECB is refused rather than silently ignored.
        return !values.given("--iv") || tools::failed(error, "--iv is only for --mode cbc");
    }
    if (!values.given("--iv"))
        return tools::failed(error, "--mode cbc needs --iv HEX (16 bytes as 32 hex digits)");
    const auto parsed = tools::parse_hex(values.value("--iv"));
    // The exact length also guards the memcpy below, which copies 16 bytes whatever was parsed.
    if (!parsed || parsed->size() != sizeof req.iv)
        return tools::failed(error, "--iv must be 16 bytes as 32 hex digits (0-9, a-f)");
    std::memcpy(req.iv, parsed->data(), sizeof req.iv);
    return true;
}

// check_chunk_size reads --chunk-size, a positive multiple of 16 up to
// kMaxChunk.
bool check_chunk_size(const tools::option_values& values, request& req, std::string& error) {
    const std::string_view text = values.value("--chunk-size");
    // Without a value the default chunk size in the settings stands.
    if (text.empty()) return true;
    std::size_t n = 0;
    for (char c : text) {
        // Testing n before it grows keeps the arithmetic from overflowing: n is at most 67108864
        // here, so the next value is at most 671088649. A number that passes the limit with its
        // last digit, such as 67108880, leaves the loop and is caught by the test below.
        if (c < '0' || c > '9' || n > kMaxChunk) return tools::failed(error, "bad --chunk-size");
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    // Chunks before the last go through the zero-fill function, so each must be whole blocks: a
    // chunk of 24 would be filled to 32 in the middle of the stream. A chunk of 0 could never be
    // read short, and encryption would not end.
    if (n == 0 || n % 16 != 0 || n > kMaxChunk)
        return tools::failed(error, "--chunk-size must be a positive multiple of 16");
    req.settings.chunk = n;
    return true;
}

// check_blob reads the key blob into wiped storage and takes the key size
// from its length; --key-bits, when given, must agree.
bool check_blob(const tools::option_values& values, request& req, std::string& error) {
    return read_key_blob(std::string(values.value("--blob")), values.value("--key-bits"), req.blob,
                         req.key_bits, error);
}

// check turns the parsed options into a request, or fails with the first
// problem.
bool check(const tools::option_values& values, request& req, std::string& error) {
    // Has to come first, since check_iv decides by req.mode.
    if (!check_mode_and_padding(values, req, error)) return false;
    if (values.value("--blob").empty()) return tools::failed(error, "--blob FILE is required");
    // The || chain stops at the first failure, so `error` describes that one. The blob is read
    // last, after the cheaper checks have passed.
    if (!check_iv(values, req, error) || !check_chunk_size(values, req, error) ||
        !check_threads(values, req.settings.threads, error) ||
        !library_option(values, req.library, error) || !check_blob(values, req, error))
        return false;
    // Needs the final values of both settings, because buffer memory grows with their product.
    // parallel_stream holds up to 2 * threads + 2 pieces of chunk + 16 bytes: 8 threads with
    // 1048576-byte chunks can hold 18 pieces, 18874656 bytes.
    req.settings.threads = threads_within_memory(req.settings.threads, req.settings.chunk);
    req.settings.progress = !values.given("--no-progress");
    req.verbose = values.given("--verbose");
    // An empty name would otherwise mean the standard stream, so `--out=` followed by an unset
    // shell variable would send the data to standard output. The third character, 'i' or 'o',
    // tells the two options apart.
    for (const char* file : {"--in", "--out"})
        if (values.given(file) && values.value(file).empty())
            return tools::failed(error, std::string(file) +
                                            " needs a file name, or - for standard " +
                                            (file[2] == 'i' ? "input" : "output"));
    req.in = values.value("--in");
    req.out = values.value("--out");
    return true;
}

// export_name is the name of the export for `mode`, `dir` and `pad`.
const char* export_name(cipher_mode mode, direction dir, padding pad) {
    for (const export_info& e : kExports)
        if (e.mode == mode && e.dir == dir && e.pad == pad) return e.name;
    return nullptr;  // the export list has every combination
}

// find_calls looks up the two functions of `req` in `lib`.
bool find_calls(const library& lib, const request& req, cipher_calls& calls, std::string& error) {
    calls.mode = req.mode;
    calls.dir = req.dir;
    calls.key_bits = req.key_bits;
    // Borrowed, not copied: `calls` is usable only while `req` exists.
    calls.blob = req.blob.data();
    // The plain function takes every chunk but the last, where whole blocks need no fill and no
    // padding may be added or removed. The last function applies the chosen padding: with 16-byte
    // chunks, 40 bytes encrypt as 16 and 16 through plain, then 8 through last, giving 48 with
    // PKCS#7. With --padding zero both names are the same export.
    const char* plain_name = export_name(req.mode, req.dir, padding::zero_fill);
    const char* last_name = export_name(req.mode, req.dir, req.pad);
    bool found_plain = false, found_last = false;
    // The two modes have different function types, as CBC also takes an IV, so only the pair for
    // the chosen mode is filled in.
    if (req.mode == cipher_mode::cbc) {
        calls.cbc_plain = lib.function<cbc_function>(plain_name);
        calls.cbc_last = lib.function<cbc_function>(last_name);
        found_plain = calls.cbc_plain != nullptr;
        found_last = calls.cbc_last != nullptr;
    } else {
        calls.ecb_plain = lib.function<ecb_function>(plain_name);
        calls.ecb_last = lib.function<ecb_function>(last_name);
        found_plain = calls.ecb_plain != nullptr;
        found_last = calls.ecb_last != nullptr;
    }
    if (found_plain && found_last) return true;
    // When both exports are absent the message names the plain one.
    return tools::failed(
        error, lib.description() + " does not export " + (found_plain ? last_name : plain_name));
}

// act streams the input through the library into the output, and returns
// the exit code.
int act(const std::string& program, const request& req, std::string& error) {
    library lib;
    cipher_calls calls;
    // `calls` holds pointers from `lib` and `req`, and both outlive the streaming below.
    if (!lib.open(req.library, error) || !find_calls(lib, req, calls, error)) return 2;
    // The output is settled before the input is opened, so that an output
    // that cannot be written is refused before any work.
    output_stream out;
    if (!out.open(req.out, error)) return 2;
    input_stream in;
    if (!in.open(req.in, error)) return 2;
    // Encryption adds at most a block of padding; decryption only removes.
    const long long most =
        in.size() < 0 ? -1 : in.size() + (req.dir == direction::encrypt ? 16 : 0);
    // An upper bound, not the exact size: encrypting 100 bytes gives 116 here, while PKCS#7 writes
    // 112. An input of unknown size passes -1. A refusal ends the command before any data is
    // ciphered.
    if (!out.reserve(most, error)) return 2;
    const std::uint8_t* iv = req.mode == cipher_mode::cbc ? req.iv : nullptr;
    if (req.verbose) {
        // CBC encryption chains every block, so it has one thread whatever
        // was asked.
        const bool one = req.dir == direction::encrypt && req.mode == cipher_mode::cbc;
        const unsigned threads = one ? 1u : req.settings.threads;
        const std::string line = program + ": " + std::to_string(threads) +
                                 (threads == 1 ? " thread, " : " threads, ") +
                                 std::to_string(req.settings.chunk) + "-byte chunks, library " +
                                 lib.description() + "\n";
        // Goes to standard error because standard output may be carrying the data.
        std::fputs(line.c_str(), stderr);
    }
    stream_result result = req.dir == direction::encrypt
                               ? encrypt_stream(calls, req.settings, iv, in, out)
                               : decrypt_stream(calls, req.settings, iv, in, out);
    // Returning from here skips commit, so a named output file is not put in place. partly_written
    // covers output that cannot be taken back.
    if (!result.ok) {
        error = std::move(result.error);
        if (out.partly_written()) error += "; the output file is partly written";
        // cipher_piece sets a failing status when the library refuses a chunk, which gives 1. Read
        // and write errors fill only the text, so they give 2.
        return result.status != STATUS_OK ? 1 : 2;
    }
    // Putting the output in place can itself fail, so success is decided here and not by the
    // stream result.
    return out.commit(error) ? 0 : 2;
}

}  // namespace

// The signal cleanup is installed before options are parsed or files opened, so it is in place by
// the time an output file exists.
int run_cipher(const std::string& program, bool encrypting, const std::vector<std::string>& args) {
    tools::install_signal_cleanup(program.c_str());
    return tools::run_command(program, encrypting ? kEncryptUsage : kDecryptUsage, kOptions, args,
                              [&](const tools::option_values& values, std::string& error) {
                                  request req;
                                  // The direction comes from the subcommand, not from an option,
                                  // and must be set before act, which uses it to choose the
                                  // exports and the stream function.
                                  req.dir = encrypting ? direction::encrypt : direction::decrypt;
                                  return check(values, req, error) ? act(program, req, error) : 2;
                              });
}

}  // namespace quvelora::cli
