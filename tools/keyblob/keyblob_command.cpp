#include "keyblob_command.h"

#include <cstdio>
#include <iostream>

#include "common/command_line.h"
#include "common/files.h"
#include "common/hex.h"
#include "common/os_random.h"
#include "common/secret_bytes.h"
#include "provision/key_blob.h"
#include "quvelora/blob_layout.h"
#include "quvelora/wipe.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace quvelora::keyblob {

const char* const kKeyblobUsage =
    "usage: keyblob --encodings FILE --direction encrypt|decrypt (--key HEX | --key-file FILE)\n"
    "               [--mask HEX6] [--out FILE]\n"
    "  Makes the key blob of an AES key (16, 24 or 32 bytes as hex) for the library whose\n"
    "  build wrote the key-encoding FILE. --key-file reads the hex key from a file, or from\n"
    "  standard input with '-', so that it does not show in the process list. The mask is\n"
    "  random unless --mask gives its three bytes. The blob (180, 212 or 244 bytes) goes\n"
    "  to --out, written owner-only, or to standard output.\n";

namespace {

struct options {
    std::string encodings, direction, key_hex, key_file, mask_hex, out;
    bool have_key = false, have_mask = false;
};

// Reads hex key text from a file or standard input into secret storage.
bool read_key_text(const std::string& path, tools::secret_bytes& text, std::string& error) {
    std::vector<std::uint8_t> data;
    bool ok = true;
    if (path == "-") {
        int ch;
        data.reserve(257);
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
    secure_wipe(data.data(), data.size());
    return ok;
}

}  // namespace

int run_keyblob(const std::string& program, const std::vector<std::string>& args) {
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "%s: error: %s\n", program.c_str(), message.c_str());
        return 2;
    };
    options opt;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kKeyblobUsage, stdout);
            return 0;
        }
        std::string* target = nullptr;
        if (arg == "--encodings")
            target = &opt.encodings;
        else if (arg == "--direction")
            target = &opt.direction;
        else if (arg == "--key")
            target = &opt.key_hex;
        else if (arg == "--key-file")
            target = &opt.key_file;
        else if (arg == "--mask")
            target = &opt.mask_hex;
        else if (arg == "--out")
            target = &opt.out;
        else  // never echoes a value: it may be a misplaced key
            return fail(tools::unrecognised_argument(arg, i));
        if (i + 1 >= args.size()) return fail(arg + " needs a value");
        *target = args[++i];
        if (target == &opt.key_hex || target == &opt.key_file) {
            if (opt.have_key) return fail("give the key once, with --key or --key-file");
            opt.have_key = true;
        }
        if (target == &opt.mask_hex) opt.have_mask = true;
    }
    if (opt.encodings.empty()) return fail("--encodings FILE is required");
    const auto dir = provision::parse_direction(opt.direction);
    if (!dir) return fail("--direction must be encrypt or decrypt");
    if (!opt.have_key) return fail("--key HEX or --key-file FILE is required");

    std::string error;
    tools::secret_bytes key_text;
    if (!opt.key_file.empty()) {
        if (!read_key_text(opt.key_file, key_text, error)) return fail(error);
    } else {
        key_text = tools::secret_bytes(reinterpret_cast<const std::uint8_t*>(opt.key_hex.data()),
                                       opt.key_hex.size());
        secure_wipe(opt.key_hex.data(), opt.key_hex.size());
    }
    const std::string_view text(reinterpret_cast<const char*>(key_text.data()), key_text.size());
    auto parsed = tools::parse_hex(tools::trim_line(text));
    if (!parsed) return fail("the key is not hex (an even number of 0-9, a-f)");
    tools::secret_bytes key(parsed->data(), parsed->size());
    secure_wipe(parsed->data(), parsed->size());
    if (layout::blob_bytes_for_key_bits(static_cast<std::int64_t>(8 * key.size())) == 0)
        return fail("an AES key is 16, 24 or 32 bytes (32, 48 or 64 hex digits), not " +
                    std::to_string(key.size()) + " bytes");

    std::uint8_t mask[3];
    if (opt.have_mask) {
        auto m = tools::parse_hex(opt.mask_hex);
        if (!m || m->size() != 3) return fail("--mask is 6 hex digits");
        for (int i = 0; i < 3; ++i) mask[i] = (*m)[i];
    } else if (!tools::os_random(mask, sizeof mask)) {
        return fail("the system's random generator failed");
    }

    provision::key_encodings encodings;
    if (!provision::load_key_encodings(opt.encodings, encodings, error)) return fail(error);

    const tools::secret_bytes blob =
        provision::make_key_blob(encodings, *dir, key.data(), key.size(), mask);
    secure_wipe(mask, sizeof mask);
    if (!opt.out.empty() && opt.out != "-") {
        if (!tools::write_file_atomic(opt.out, blob.data(), blob.size(), error)) return fail(error);
        return 0;
    }
    if (tools::is_terminal(stdout))
        return fail("refusing to write a binary key blob to a terminal; use --out FILE");
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (std::fwrite(blob.data(), 1, blob.size(), stdout) != blob.size() || std::fflush(stdout) != 0)
        return fail("could not write the key blob to standard output");
    return 0;
}

}  // namespace quvelora::keyblob
