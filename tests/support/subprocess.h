// Starting a program from a test the way an operator or a script would, but
// without a shell: the arguments go to the program exactly as given, on
// Linux and on Windows alike.
#ifndef QUVELORA_TESTS_SUPPORT_SUBPROCESS_H
#define QUVELORA_TESTS_SUPPORT_SUBPROCESS_H

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// arguments is a program's argument list, one string an argument.
using arguments = std::vector<std::string>;

// operator+ is `a` followed by `more`.
arguments operator+(arguments a, const arguments& more);

// with_values is `a` with each name of `values` replaced by its value
// wherever it stands within an argument.
arguments with_values(arguments a, const std::vector<std::pair<std::string, std::string>>& values);

struct process_options {
    // Bytes written to the program's standard input, which is then closed.
    std::string input;
    // When not empty, standard input is this file instead of `input`, so that
    // the program sees a regular file as it would after `< file`.
    std::filesystem::path input_file;
    // Variables added to (or replacing those of) the test's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // When not empty, the program starts in this directory.
    std::filesystem::path working_directory;
    // The program is killed once this has passed.
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
};

struct process_result {
    // The program's exit status; 128 + the signal's number when a signal
    // ended it, -1 when it could not be started or timed out.
    int exit_code = -1;
    bool timed_out = false;
    std::string out, err;
};

// run_process starts `program` with `args` (not including the program
// itself), feeds it `options.input`, and waits for it to end, capturing both
// output streams while it runs so that no amount of output blocks it.
// Failing to start the program is a test failure, reported through
// GoogleTest, with exit code -1.
process_result run_process(const std::filesystem::path& program, const arguments& args,
                           const process_options& options = {});

// windows_command_line joins `argv` (the program first) into the one
// command line that the Microsoft C runtime splits back into exactly these
// arguments: an argument with a space, a tab or a quote, or an empty one, is
// quoted; inside quotes, a quote is escaped with a backslash and so are the
// backslashes just before it or before the closing quote.
std::string windows_command_line(const arguments& argv);

}  // namespace qvtest

#endif
