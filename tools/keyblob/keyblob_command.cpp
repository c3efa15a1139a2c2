/*
 * Makes a key blob from an AES key and a key-encodings file and writes it out. run_keyblob hands
 * its options to tools::run_command, whose body fills one request: check_options settles what the
 * command line alone can decide, then act opens the output, reads key and mask, loads the
 * encodings, builds the blob and commits it. A step that fails returns false, which stops the
 * later steps and ends the command with code 2. The check value goes to standard error only once
 * the blob is committed.
 */
#include "keyblob_command.h"

#include <cstdio>
#include <optional>

#include "common/command_line.h"
#include "common/files.h"
#include "common/hex.h"
#include "common/options.h"
#include "common/secret_bytes.h"
#include "common/signal_cleanup.h"
#include "provision/key_blob.h"
#include "quvelora/blob_layout.h"
#include "quvelora/os_random.h"
#include "quvelora/wipe.h"

namespace quvelora::keyblob {

const char* const kKeyblobUsage =
    "usage: keyblob --encodings FILE --direction encrypt|decrypt (--key HEX | --key-file FILE)\n"
    "               [--mask HEX6] [--out FILE]\n"
    "  Makes the key blob of an AES key (16, 24 or 32 bytes as hex) for the library whose\n"
    "  build wrote the key-encoding FILE. --key-file reads the hex key from a file, or from\n"
    "  standard input with '-', so that it does not show in the process list. The mask is\n"
    "  random unless --mask gives its three bytes. The blob (180, 212 or 244 bytes) goes\n"
    "  to --out, written owner-only and renamed into place (a link is followed, a device\n"
    "  or FIFO written directly), or to standard output when that is not a terminal.\n"
    "  Standard error then shows the blob's check value, `check value: HHHHHH`: the\n"
    "  first three bytes of the key's AES (for decrypt: inverse AES) of a zero block,\n"
    "  for `quvelora check` or the application to compare with at start-up.\n"
    "  --out is checked before the key is read. SIGINT, SIGTERM, SIGHUP, SIGXFSZ or\n"
    "  SIGPIPE remove the unfinished file and exit with 128 + the signal's number.\n";

namespace {

constexpr tools::declared_option kOptions[] = {
    {"--encodings", true}, {"--direction", true}, {"--key", true},
    {"--key-file", true},  {"--mask", true},      {"--out", true},
};

// request is a checked command line: everything needed to make and write the blob.
struct request {
    std::string encodings_path;
    provision::direction dir = provision::direction::encrypt;
    tools::secret_bytes key;
    std::uint8_t mask[layout::kMaskBytes] = {};
    std::string out;

    request() = default;
    // No copies, so the mask has one home for the destructor to wipe.
    request(const request&) = delete;
    request& operator=(const request&) = delete;
    // key wipes itself, but mask is a plain array and needs this.
    ~request() { secure_wipe(mask, sizeof mask); }
};

// read_key_text reads hex key text from a file or standard input into secret storage.
bool read_key_text(const std::string& path, tools::secret_bytes& text, std::string& error) {
    std::vector<std::uint8_t> data;
    bool ok = true;
    if (path == "-" && tools::standard_stream_closed(0)) {
        error = tools::closed_stream_error(0);
        ok = false;
    } else if (path == "-") {
        int ch;
        // The loop stores at most 257 bytes, so this room up front keeps push_back from moving the
        // key text and leaving an unwiped copy in freed memory.
        data.reserve(257);
        // 256 bytes are accepted; a 257th is read only to tell input that is too long from input
        // that just fits.
        while (data.size() <= 256 && (ch = std::getchar()) != EOF)
            data.push_back(static_cast<std::uint8_t>(ch));
        if (data.size() > 256) {
            error = "key input is too long";
            ok = false;
        }
    } else {
        ok = tools::read_file(path, 256, data, error);
    }
    if (ok) text = tools::secret_bytes(data.data(), data.size());
    // Runs on success and failure alike, after text has taken its own copy.
    secure_wipe(data.data(), data.size());
    return ok;
}

// check_key reads the key from --key-file or --key and checks its length.
bool check_key(const tools::option_values& values, tools::secret_bytes& key, std::string& error) {
    // key_text owns the bytes that text may point into, so it has to live until parse_hex is done.
    tools::secret_bytes key_text;
    std::string_view text = values.value("--key");
    const std::string key_file(values.value("--key-file"));
    if (!key_file.empty()) {
        if (!read_key_text(key_file, key_text, error)) return false;
        text = std::string_view(reinterpret_cast<const char*>(key_text.data()), key_text.size());
    }
    // A key file of 32 digits and a newline is 33 characters, an odd count that parse_hex would
    // refuse without the trim.
    auto parsed = tools::parse_hex(tools::trim_line(text));
    if (!parsed) return tools::failed(error, "the key is not hex (an even number of 0-9, a-f)");
    // The layout gives 0 for a key size it has no blob for: 40 hex digits are 20 bytes, or 160
    // bits, and are refused.
    if (layout::blob_bytes_for_key_bits(static_cast<std::int64_t>(8 * parsed->size())) == 0)
        return tools::failed(error,
                             "an AES key is 16, 24 or 32 bytes (32, 48 or 64 hex digits), not " +
                                 std::to_string(parsed->size()) + " bytes");
    key = std::move(*parsed);
    return true;
}

// check_mask takes the mask from --mask, or fresh from the system's random generator.
bool check_mask(const tools::option_values& values, std::uint8_t mask[layout::kMaskBytes],
                std::string& error) {
    // Asked with given, not by an empty value: "--mask=" must be refused below, not quietly
    // replaced by a random mask.
    if (!values.given("--mask")) {
        if (os_random_fill(mask, layout::kMaskBytes)) return true;
        return tools::failed(error, "the system's random generator failed");
    }
    const auto m = tools::parse_hex(values.value("--mask"));
    // Unlike the key, the mask is not trimmed, so a trailing space is an error.
    if (!m || m->size() != layout::kMaskBytes)
        return tools::failed(error, "--mask is 6 hex digits");
    for (std::size_t i = 0; i < layout::kMaskBytes; ++i) mask[i] = (*m)[i];
    return true;
}

// check_options checks the command line without reading anything: two
// keys, then the options in the order the usage lists them.
bool check_options(const tools::option_values& values, request& req, std::string& error) {
    if (values.given("--key") && values.given("--key-file"))
        return tools::failed(error, "give the key once, with --key or --key-file");
    req.encodings_path = values.value("--encodings");
    if (req.encodings_path.empty()) return tools::failed(error, "--encodings FILE is required");
    const auto dir = provision::parse_direction(values.value("--direction"));
    if (!dir) return tools::failed(error, "--direction must be encrypt or decrypt");
    req.dir = *dir;
    if (!values.given("--key") && !values.given("--key-file"))
        return tools::failed(error, "--key HEX or --key-file FILE is required");
    // check_key takes an empty name for no --key-file at all and would go on to --key, so it is
    // refused here.
    if (values.given("--key-file") && values.value("--key-file").empty())
        return tools::failed(error, "--key-file needs a file name, or - for standard input");
    // An empty req.out means standard output to open_output, so "--out=" would go there unnoticed.
    if (values.given("--out") && values.value("--out").empty())
        return tools::failed(error, "--out needs a file name, or - for standard output");
    req.out = values.value("--out");
    return true;
}

// open_output settles where the blob goes: the --out file, or standard
// output when that is not a terminal.
bool open_output(const std::string& out, tools::output_file& file, std::string& error) {
    const char* const refusal = "refusing to write a binary key blob to a terminal; use --out FILE";
    // "-" and no --out at all take the same path, to standard output.
    if (!out.empty() && out != "-") {
        // /dev/tty is a terminal by another name.
        if (tools::is_terminal_path(out)) return tools::failed(error, out + ": " + refusal);
        return file.open(out, true, error);
    }
    if (tools::standard_stream_closed(1))
        return tools::failed(error, tools::closed_stream_error(1));
    if (tools::is_terminal(stdout)) return tools::failed(error, refusal);
    file.open_standard_output();
    return true;
}

// act settles the output before it reads the key, makes the blob and
// writes it.
bool act(const tools::option_values& values, request& req, std::string& error) {
    tools::output_file file;
    // The || chain runs left to right and stops at the first failure: with an output that cannot
    // be opened, no key is read from standard input or a file.
    if (!open_output(req.out, file, error) || !check_key(values, req.key, error) ||
        !check_mask(values, req.mask, error))
        return false;
    provision::key_encodings encodings;
    if (!provision::load_key_encodings(req.encodings_path, encodings, error)) return false;
    const tools::secret_bytes blob =
        provision::make_key_blob(encodings, req.dir, req.key.data(), req.key.size(), req.mask);
    static_assert(provision::kCheckValueBytes == 3, "the line below prints three bytes");
    std::uint8_t check_value[provision::kCheckValueBytes];
    // Worked out before the write, so a failure here commits no blob.
    if (!provision::key_check_value(req.dir, req.key.data(), req.key.size(), check_value))
        return tools::failed(error, "the key has no check value");  // check_key saw its length
    if (!file.write(blob.data(), blob.size(), error) || !file.commit(error)) return false;
    // Standard output may be carrying the blob, so this line must go to standard error.
    std::fprintf(stderr, "check value: %02X%02X%02X\n", check_value[0], check_value[1],
                 check_value[2]);
    return true;
}

}  // namespace

int run_keyblob(const std::string& program, const std::vector<std::string>& args) {
    // Comes before the parsing, and so before any output file is opened that a signal could leave
    // behind.
    tools::install_signal_cleanup(program.c_str());
    return tools::run_command(
        program, kKeyblobUsage, kOptions, args,
        [](const tools::option_values& values, std::string& error) {
            // Lives only inside the body, so key and mask are wiped before run_command returns.
            request req;
            return check_options(values, req, error) && act(values, req, error) ? 0 : 2;
        });
}

}  // namespace quvelora::keyblob
