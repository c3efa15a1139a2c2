// quvelora-tablegen: the build-time generator of a library's table set.
//
//   quvelora-tablegen (--seed-file FILE | --identity) --out-dir DIR --encodings FILE
//
// Writes DIR/encrypt_tables.cpp, DIR/decrypt_tables.cpp and the key-encoding
// file. The seed file holds 64 hex digits (a trailing newline is allowed).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/hex.h"
#include "common/secret_bytes.h"
#include "emit.h"
#include "quvelora/wipe.h"
#include "generator.h"

namespace {

constexpr const char* kUsage =
    "usage: quvelora-tablegen (--seed-file FILE | --identity) --out-dir DIR --encodings FILE\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "quvelora-tablegen: error: %s\n", message.c_str());
    return 2;
}

bool read_seed(const std::string& path, quvelora::tools::secret_bytes& seed, std::string& error) {
    std::vector<std::uint8_t> text;
    if (!quvelora::tools::read_file(path, 256, text, error)) return false;
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    auto bytes = quvelora::tools::parse_hex(quvelora::tools::trim_line(view));
    quvelora::secure_wipe(text.data(), text.size());
    const bool ok = bytes && bytes->size() == quvelora::tablegen::kSeedBytes;
    if (ok) seed = quvelora::tools::secret_bytes(bytes->data(), bytes->size());
    if (bytes) quvelora::secure_wipe(bytes->data(), bytes->size());
    if (!ok) error = path + ": a table seed is 64 hex digits";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string seed_file, out_dir, encodings_file;
    bool identity = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        bool ok = true;
        if (arg == "--seed-file")
            ok = value(seed_file);
        else if (arg == "--out-dir")
            ok = value(out_dir);
        else if (arg == "--encodings")
            ok = value(encodings_file);
        else if (arg == "--identity")
            identity = true;
        else
            return fail("unknown argument '" + arg + "' (see --help)");
        if (!ok) return fail(arg + " needs a value");
    }
    if (identity == !seed_file.empty())
        return fail("give exactly one of --seed-file and --identity");
    if (out_dir.empty() || encodings_file.empty())
        return fail("--out-dir and --encodings are required");

    std::string error;
    std::unique_ptr<quvelora::tablegen::generated_tables> tables;
    if (identity) {
        tables = quvelora::tablegen::generate_identity_tables();
    } else {
        quvelora::tools::secret_bytes seed;
        if (!read_seed(seed_file, seed, error)) return fail(error);
        tables = quvelora::tablegen::generate_tables(seed.data());
    }
    if (!quvelora::tablegen::write_table_sources(*tables, out_dir, error) ||
        !quvelora::provision::save_key_encodings(encodings_file, tables->keys, error)) {
        // Sources without their key-encoding file would build an unusable library.
        for (const char* name : {"/encrypt_tables.cpp", "/decrypt_tables.cpp"})
            std::remove((out_dir + name).c_str());
        return fail(error);
    }
    return 0;
}
