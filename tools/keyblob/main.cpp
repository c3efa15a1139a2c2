// quvelora-keyblob: provisions a key blob for this build's table set.
#include <string>
#include <vector>

#include "keyblob_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return quvelora::keyblob::run_keyblob("quvelora-keyblob", args);
}
