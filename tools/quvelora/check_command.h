// `quvelora check`: tells whether a key blob, this library and a direction
// belong together, by the blob's check value.
#ifndef QUVELORA_CLI_CHECK_COMMAND_H
#define QUVELORA_CLI_CHECK_COMMAND_H

#include <string>
#include <vector>

namespace quvelora::cli {

extern const char* const kCheckUsage;

// run_check returns 0 when the library gives the key blob's check value, 1
// when it does not, 2 for usage and file errors.
int run_check(const std::string& program, const std::vector<std::string>& args);

}  // namespace quvelora::cli

#endif
