// quvelora-tablegen: the build-time generator of a library's table set.
//
//   quvelora-tablegen (--seed-file FILE | --identity) --out-dir DIR --encodings FILE
//
// Writes DIR/encrypt_tables.cpp, DIR/decrypt_tables.cpp and the key-encoding
// file. The seed file holds 64 hex digits (a trailing newline is allowed).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/files.h"
#include "common/hex.h"
#include "common/options.h"
#include "common/secret_bytes.h"
#include "emit.h"
#include "generator.h"
#include "quvelora/wipe.h"

namespace {

namespace tools = quvelora::tools;
namespace tablegen = quvelora::tablegen;

constexpr const char* kUsage =
    "usage: quvelora-tablegen (--seed-file FILE | --identity) --out-dir DIR --encodings FILE\n";

constexpr tools::declared_option kOptions[] = {
    {"--seed-file", true},
    {"--out-dir", true},
    {"--encodings", true},
    {"--identity", false},
};

// request is a checked command line.
struct request {
    std::string seed_file, out_dir, encodings_file;
    bool identity = false;
};

// check fills `req` from the parsed options: one table source and both
// outputs.
bool check(const tools::option_values& values, request& req, std::string& error) {
    req.identity = values.given("--identity");
    req.seed_file = values.value("--seed-file");
    req.out_dir = values.value("--out-dir");
    req.encodings_file = values.value("--encodings");
    if (req.identity == !req.seed_file.empty())
        return tools::failed(error, "give exactly one of --seed-file and --identity");
    if (req.out_dir.empty() || req.encodings_file.empty())
        return tools::failed(error, "--out-dir and --encodings are required");
    return true;
}

// read_seed reads the hex seed file at `path` into `seed`.
bool read_seed(const std::string& path, tools::secret_bytes& seed, std::string& error) {
    std::vector<std::uint8_t> text;
    if (!tools::read_file(path, 256, text, error)) return false;
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    auto bytes = tools::parse_hex(tools::trim_line(view));
    quvelora::secure_wipe(text.data(), text.size());
    if (!bytes || bytes->size() != tablegen::kSeedBytes)
        return tools::failed(error, path + ": a table seed is 64 hex digits");
    seed = std::move(*bytes);
    return true;
}

// act generates the tables of `req` and writes their sources and the
// key-encoding file, or neither.
bool act(const request& req, std::string& error) {
    std::unique_ptr<tablegen::generated_tables> tables;
    if (req.identity) {
        tables = tablegen::generate_identity_tables();
    } else {
        tools::secret_bytes seed;
        if (!read_seed(req.seed_file, seed, error)) return false;
        tables = tablegen::generate_tables(seed.data());
    }
    if (tablegen::write_table_sources(*tables, req.out_dir, error) &&
        quvelora::provision::save_key_encodings(req.encodings_file, tables->keys, error))
        return true;
    // Sources without their key-encoding file would build an unusable library.
    for (const char* name : {"/encrypt_tables.cpp", "/decrypt_tables.cpp"})
        std::remove((req.out_dir + name).c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tools::run_command("quvelora-tablegen", kUsage, kOptions, args,
                              [](const tools::option_values& values, std::string& error) {
                                  request req;
                                  return check(values, req, error) && act(req, error) ? 0 : 2;
                              });
}
