// Small pieces shared by the command-line tools.
#ifndef QUVELORA_TOOLS_COMMON_COMMAND_LINE_H
#define QUVELORA_TOOLS_COMMON_COMMAND_LINE_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

namespace quvelora::tools {

// unrecognised_argument describes argument `index` (0-based) that a command
// does not know, without repeating any value it carries: a misplaced key
// must not end up on a terminal or in a log. "--opt=VALUE" shows as
// "--opt=...", anything not starting with "--" by its position only.
std::string unrecognised_argument(const std::string& arg, std::size_t index);

// failed stores `message` in `error` and returns false, for the checks of
// a command line that stop at the first problem.
inline bool failed(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// is_terminal tells whether `stream` is an interactive terminal.
bool is_terminal(std::FILE* stream);

}  // namespace quvelora::tools

#endif
