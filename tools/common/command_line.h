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
// must not end up on a terminal or in a log. An option ("--opt", "-o") is
// named, cut at any '=' ("--opt=VALUE" shows as "--opt=..."); anything not
// starting with '-' is described by its position only.
std::string unrecognised_argument(const std::string& arg, std::size_t index);

// failed stores `message` in `error` and returns false, for the checks of
// a command line that stop at the first problem.
inline bool failed(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// is_terminal tells whether `stream` is an interactive terminal.
bool is_terminal(std::FILE* stream);

// is_terminal_path tells whether `path` names a terminal (/dev/tty, a pty),
// without becoming its controlling terminal and without opening anything
// but a character device.
bool is_terminal_path(const std::string& path);

// terminal_columns is the width of the terminal on standard error, else
// $COLUMNS, else 80.
int terminal_columns();

// reserve_standard_streams opens the null device on whichever of standard
// input, output and error is closed, so that no file the command opens
// later takes its number (a temporary file read back as the input, say),
// and remembers which were closed. Call it first thing in main.
void reserve_standard_streams();

// standard_stream_closed tells whether descriptor `fd` (0, 1 or 2) was
// closed when the command started; using it then is an error, whose message
// closed_stream_error gives: "standard input: Bad file descriptor".
bool standard_stream_closed(int fd);
std::string closed_stream_error(int fd);

}  // namespace quvelora::tools

#endif
