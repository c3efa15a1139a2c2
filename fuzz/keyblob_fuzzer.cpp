// Fuzzes the key-encoding file parser and the command line of the key-blob
// tool (quvelora::keyblob::run_keyblob), in process.
//
// The tool reads and writes files named on its command line, so every path
// value is replaced before the call by one inside a private temporary
// directory (or by the build's key-encoding file, which is only read), and
// standard input is a file the harness wrote: a fuzz input can neither write
// outside that directory nor make the tool read a terminal. After each run
// the directory must hold no stray or partial files, a written blob must be
// owner-only and of a key-blob size, a made blob is followed by its check
// value alone, and nothing the tool printed may echo the key.
//
// Input layout, read front to back (see fuzz_input.h):
//   u8 selector
//   0: the rest is a key-encoding file for the parser
//   1: the rest is XORed over the build's key-encoding file, whose checksum
//      is then made right again, so the deeper checks are reached
//   2: u8 encodings choice, u16 length + bytes of a key-encoding file,
//      u8 length + bytes of key text (key file and standard input), then the
//      arguments, separated by NUL bytes
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "fuzz_input.h"
#include "keyblob/keyblob_command.h"
#include "provision/key_encodings.h"
#include "quvelora/blob_layout.h"

namespace {

using bytes = std::vector<std::uint8_t>;
namespace provision = quvelora::provision;

std::string g_dir;         // the private temporary directory
std::FILE* g_capture;      // what the tool writes to stderr
std::FILE* g_real_stderr;  // restored after every run

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(g_real_stderr ? g_real_stderr : stderr, "keyblob fuzzer: %s\n", what.c_str());
    std::abort();
}

std::string path_in_dir(const char* name) {
    return g_dir + "/" + name;
}

void write_plain_file(const std::string& path, const std::uint8_t* data, std::size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (n != 0 && std::fwrite(data, 1, n, f) != n) || std::fclose(f) != 0)
        fail("cannot write " + path);
}

std::set<std::string> dir_entries() {
    std::set<std::string> names;
    DIR* d = opendir(g_dir.c_str());
    if (d == nullptr) fail("cannot list " + g_dir);
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

void remove_dir() {
    for (const std::string& name : dir_entries()) ::unlink(path_in_dir(name.c_str()).c_str());
    ::rmdir(g_dir.c_str());
}

bytes read_build_encodings() {
    std::FILE* f = std::fopen(QUVELORA_KEY_ENCODINGS_FILE, "rb");
    if (f == nullptr) fail("cannot read the build's key-encoding file");
    bytes data(provision::kKeyEncodingFileBytes);
    const std::size_t got = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    if (got != data.size()) fail("the build's key-encoding file is short");
    return data;
}

// The parser must refuse anything malformed, and what it accepts must
// serialise back to the same bytes (the reserved word aside, which it
// ignores).
void check_parser(const std::uint8_t* data, std::size_t size) {
    provision::key_encodings parsed;
    std::string error;
    const bool ok = provision::parse_key_encodings(data, size, parsed, error);
    if (ok != error.empty()) fail("parse result and error message disagree");
    if (!ok) return;
    if (size != provision::kKeyEncodingFileBytes) fail("a file of the wrong size was accepted");
    bytes want(data, data + size);
    std::memset(want.data() + 12, 0, 4);
    const quvelora::tools::sha256_digest sum = quvelora::tools::sha256_of(want.data(), 1072);
    std::memcpy(want.data() + 1072, sum.data(), sum.size());
    if (provision::serialize(parsed) != want) fail("accepted file does not serialise back");
}

void check_patched_parser(qvfuzz::fuzz_input& input) {
    static const bytes valid = read_build_encodings();
    bytes file = valid;
    const bytes patch = input.rest();
    for (std::size_t i = 0; i < patch.size() && i < file.size(); ++i) file[i] ^= patch[i];
    const quvelora::tools::sha256_digest sum = quvelora::tools::sha256_of(file.data(), 1072);
    std::memcpy(file.data() + 1072, sum.data(), sum.size());
    check_parser(file.data(), file.size());
}

bool is_value_option(const std::string& arg) {
    return arg == "--encodings" || arg == "--direction" || arg == "--key" || arg == "--key-file" ||
           arg == "--mask" || arg == "--out";
}

struct parsed_args {
    bool help = false;                 // the tool stops at --help
    std::set<std::size_t> key_values;  // indices of the values of --key
};

// sandbox_paths walks the arguments exactly as run_keyblob does and replaces
// every path it would open.
parsed_args sandbox_paths(std::vector<std::string>& args, std::uint8_t encodings_choice) {
    parsed_args parsed;
    bool have_key = false;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        // An unknown option, a missing value or a repeated option ends the
        // reading with an error, and a later --help is never seen.
        if (!is_value_option(arg) || i + 1 >= args.size() || !seen.insert(arg).second)
            return parsed;
        if (arg == "--key") parsed.key_values.insert(i + 1);
        std::string& value = args[++i];
        // A second key ends the run before anything is opened.
        if (arg == "--key" || arg == "--key-file") {
            if (have_key) return parsed;
            have_key = true;
        }
        const unsigned pick = value.empty() ? 0u : static_cast<unsigned char>(value[0]);
        if (arg == "--encodings" && !value.empty()) {
            switch (encodings_choice % 4) {
                case 0:
                    value = QUVELORA_KEY_ENCODINGS_FILE;
                    break;
                case 1:
                    value = path_in_dir("enc.bin");
                    break;
                case 2:
                    value = path_in_dir("missing.bin");
                    break;
                default:
                    value = g_dir;
                    break;
            }
        } else if (arg == "--key-file" && !value.empty() && value != "-") {
            value = pick % 3 == 0   ? path_in_dir("key.txt")
                    : pick % 3 == 1 ? path_in_dir("missing.txt")
                                    : std::string("-");
        } else if (arg == "--out" && !value.empty() && value != "-") {
            value = pick % 4 == 0 ? path_in_dir("no-such-dir/out.blob") : path_in_dir("out.blob");
        }
    }
    return parsed;
}

void check_command(qvfuzz::fuzz_input& input) {
    const std::uint8_t encodings_choice = input.u8();
    const std::size_t enc_len = (std::size_t{input.u8()} | std::size_t{input.u8()} << 8) % 2048;
    const bytes enc = input.bytes(enc_len);
    const bytes key_text = input.bytes(input.u8());
    std::vector<std::string> args;
    {
        const bytes rest = input.rest();
        std::string current;
        for (const std::uint8_t b : rest) {
            if (b == 0) {
                args.push_back(current);
                current.clear();
            } else {
                current.push_back(static_cast<char>(b));
            }
        }
        if (!current.empty() || args.empty()) args.push_back(current);
    }
    const parsed_args parsed = sandbox_paths(args, encodings_choice);

    write_plain_file(path_in_dir("enc.bin"), enc.data(), enc.size());
    write_plain_file(path_in_dir("key.txt"), key_text.data(), key_text.size());
    write_plain_file(path_in_dir("stdin.txt"), key_text.data(), key_text.size());
    if (std::freopen(path_in_dir("stdin.txt").c_str(), "rb", stdin) == nullptr)
        fail("cannot redirect standard input");

    if (std::fflush(g_capture) != 0 || ::ftruncate(fileno(g_capture), 0) != 0) fail("capture");
    std::rewind(g_capture);
    stderr = g_capture;
    const int rc = quvelora::keyblob::run_keyblob("quvelora-keyblob", args);
    std::fflush(g_capture);
    stderr = g_real_stderr;

    if (rc != 0 && rc != 2) fail("exit code " + std::to_string(rc));
    if (parsed.help && rc != 0) fail("--help failed");

    const std::set<std::string> allowed = {"enc.bin", "key.txt", "stdin.txt", "out.blob"};
    for (const std::string& name : dir_entries()) {
        if (allowed.count(name) == 0) fail("stray file left behind: " + name);
    }
    struct stat st {};
    const std::string out = path_in_dir("out.blob");
    if (::stat(out.c_str(), &st) == 0) {
        if (rc != 0) fail("a failed run left a key blob");
        if ((st.st_mode & 0777) != 0600) fail("the key blob is not owner-only");
        if (quvelora::layout::key_bits_for_blob(static_cast<std::size_t>(st.st_size)) == 0)
            fail("the key blob has " + std::to_string(st.st_size) + " bytes");
        ::unlink(out.c_str());
    }

    // No message may repeat the key, unless the argument it came from was
    // misplaced and is being quoted back.
    std::string printed;
    std::rewind(g_capture);
    for (int ch; (ch = std::fgetc(g_capture)) != EOF;) printed.push_back(static_cast<char>(ch));
    // A blob that was made is followed by its check value and nothing else.
    if (rc == 0 && !parsed.help) {
        const std::string prefix = "check value: ";
        if (printed.size() != prefix.size() + 7 || printed.compare(0, prefix.size(), prefix) != 0 ||
            printed.find_first_not_of("0123456789ABCDEF", prefix.size()) != printed.size() - 1 ||
            printed.back() != '\n')
            fail("a made blob printed more or less than its check value");
    }
    std::vector<std::string> secrets;
    for (const std::size_t i : parsed.key_values) secrets.push_back(args[i]);
    std::string text(key_text.begin(), key_text.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    secrets.push_back(text);
    for (const std::string& secret : secrets) {
        // Only what could be a key counts: a run of hex digits.
        if (secret.size() < 8 ||
            secret.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
            printed.find(secret) == std::string::npos)
            continue;
        bool quoted = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (parsed.key_values.count(i) == 0 && args[i].find(secret) != std::string::npos)
                quoted = true;
        }
        if (!quoted) fail("the key was printed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qv-keyblob-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) fail("cannot create a temporary directory");
    g_dir = templ;
    std::atexit(remove_dir);
    g_real_stderr = stderr;
    g_capture = std::tmpfile();
    if (g_capture == nullptr) fail("cannot create the capture file");
    // Blobs written to standard output go nowhere; the tool refuses a
    // terminal, and the fuzzer's own output is on stderr.
    if (std::freopen("/dev/null", "wb", stdout) == nullptr) fail("cannot redirect stdout");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qvfuzz::fuzz_input input(data, size);
    switch (input.u8() % 3) {
        case 0: {
            const bytes file = input.rest();
            check_parser(file.data(), file.size());
            break;
        }
        case 1:
            check_patched_parser(input);
            break;
        default:
            check_command(input);
            break;
    }
    return 0;
}
