// quvelora: encrypts and decrypts files through the white-box library, makes
// key blobs, and checks a library against a key-encoding file.
#include <cstdio>
#include <string>
#include <vector>

#include "check_command.h"
#include "cipher_command.h"
#include "common/command_line.h"
#include "keyblob/keyblob_command.h"
#include "library.h"
#include "quvelora_dynamic.h"
#include "selftest_command.h"

namespace {

const char* const kUsage =
    "usage: quvelora COMMAND [OPTIONS]   (quvelora COMMAND --help for its options)\n"
    "  encrypt    encrypt a file or stream with an encrypting key blob (ECB or CBC)\n"
    "  decrypt    decrypt a file or stream with a decrypting key blob\n"
    "  keyblob    make the key blob of an AES key for this build's library\n"
    "  selftest   check that a library and a key-encoding file belong together\n"
    "  check      check that a key blob gives its check value through the library\n"
    "  --version  print the version of the command, and of the library it finds\n";

// print_version prints the command's version and, on a second line, the
// version and file of the library it would use; the library's version comes
// from its file, which says what was installed, not what this command was
// built with.
void print_version() {
    std::puts("quvelora " QUVELORA_DYNAMIC_VERSION_STRING);
    quvelora::cli::library lib;
    std::string error;
    if (!lib.open("", error)) {
        std::printf("library: %s\n", error.c_str());
        return;
    }
    const std::string version = lib.version();
    std::printf("library %s (%s)\n", version.empty() ? "of unknown version" : version.c_str(),
                lib.description().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    quvelora::tools::reserve_standard_streams();
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        print_version();
        return 0;
    }
    if (command == "encrypt" || command == "decrypt")
        return quvelora::cli::run_cipher("quvelora " + command, command == "encrypt", args);
    if (command == "keyblob") return quvelora::keyblob::run_keyblob("quvelora keyblob", args);
    if (command == "selftest") return quvelora::cli::run_selftest("quvelora selftest", args);
    if (command == "check") return quvelora::cli::run_check("quvelora check", args);
    std::fprintf(stderr, "quvelora: error: unknown command '%s' (see quvelora --help)\n",
                 command.c_str());
    return 2;
}
