// `quvelora selftest`: checks a library against the built-in reference AES
// with keys provisioned from a key-encoding file.
#ifndef QUVELORA_CLI_SELFTEST_COMMAND_H
#define QUVELORA_CLI_SELFTEST_COMMAND_H

#include <string>
#include <vector>

namespace quvelora::cli {

extern const char* const kSelftestUsage;

// run_selftest returns 0 when the library and the key-encoding file belong
// together, 1 when they do not (or the library is faulty), 2 for usage and
// file errors.
int run_selftest(const std::string& program, const std::vector<std::string>& args);

}  // namespace quvelora::cli

#endif
