// quvelora: encrypts and decrypts files through the white-box library, makes
// key blobs, and checks a library against a key-encoding file.
#include <cstdio>
#include <string>
#include <vector>

#include "check_command.h"
#include "cipher_command.h"
#include "keyblob/keyblob_command.h"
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
    "  --version  print the version of the command and of the library it was built with\n";

}  // namespace

int main(int argc, char** argv) {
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
        std::puts("quvelora " QUVELORA_DYNAMIC_VERSION_STRING);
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
