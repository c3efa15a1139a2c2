// quvelora-keyblob: provisions a key blob for this build's table set.
#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "keyblob_command.h"
#include "quvelora_dynamic.h"

// Answers a lone --version itself and passes any other arguments to run_keyblob, whose result
// becomes the exit code; the standard streams are reserved before either path.
int main(int argc, char** argv) {
    quvelora::tools::reserve_standard_streams();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::puts("quvelora-keyblob " QUVELORA_DYNAMIC_VERSION_STRING);
        return 0;
    }
    return quvelora::keyblob::run_keyblob("quvelora-keyblob", args);
}
