// `quvelora encrypt` and `quvelora decrypt`: stream a file of any size
// through the library in bounded memory.
#ifndef QUVELORA_CLI_CIPHER_COMMAND_H
#define QUVELORA_CLI_CIPHER_COMMAND_H

#include <string>
#include <vector>

namespace quvelora::cli {

extern const char* const kEncryptUsage;
extern const char* const kDecryptUsage;

// run_cipher parses `args` (without the program and subcommand names) and
// returns the exit code: 0 on success, 1 when the data could not be
// processed (a library failure, bad padding), 2 for usage and file errors;
// each failure prints one line on standard error naming `program`.
int run_cipher(const std::string& program, bool encrypting, const std::vector<std::string>& args);

}  // namespace quvelora::cli

#endif
