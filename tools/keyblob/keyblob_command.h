// The key-blob provisioning command, shared by quvelora-keyblob and the
// `quvelora keyblob` subcommand.
#ifndef QUVELORA_KEYBLOB_COMMAND_H
#define QUVELORA_KEYBLOB_COMMAND_H

#include <string>
#include <vector>

namespace quvelora::keyblob {

extern const char* const kKeyblobUsage;

// run_keyblob parses `args` (without the program name), writes the blob and
// returns the exit code: 0 on success, 2 after a one-line error on standard
// error naming `program`.
int run_keyblob(const std::string& program, const std::vector<std::string>& args);

}  // namespace quvelora::keyblob

#endif
