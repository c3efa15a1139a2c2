// The command-line options of the tools: each command declares what it
// takes, and one parser reads the arguments against that.
#ifndef QUVELORA_TOOLS_COMMON_OPTIONS_H
#define QUVELORA_TOOLS_COMMON_OPTIONS_H

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvelora::tools {

// declared_option declares an option by its full name ("--mode") and whether
// the next argument is its value.
struct declared_option {
    std::string_view name;
    bool takes_value;
};

struct parsed_options;
parsed_options parse_options(std::span<const declared_option> options,
                             std::span<const std::string> args);

// option_values holds the options found, as views into the arguments that
// were parsed; it never copies a value, since a value may be a key.
class option_values {
  public:
    // given tells whether option `name` was on the command line, even with
    // an empty value.
    bool given(std::string_view name) const;
    // value is the value of option `name`, or `fallback` when it was not
    // given.
    std::string_view value(std::string_view name, std::string_view fallback = {}) const;

  private:
    friend parsed_options parse_options(std::span<const declared_option> options,
                                        std::span<const std::string> args);
    std::vector<std::pair<std::string_view, std::string_view>> found_;
};

// parsed_options is what parse_options makes of a command line: a request
// for help, a one-line error, or the options' values.
struct parsed_options {
    bool help = false;
    std::string error;
    option_values values;
};

// parse_options reads `args` (without the program and command names) from
// left to right against `options`. "--help" or "-h" asks for help. An
// option's value is the next argument, or what follows '=' in
// "--opt=value" (which may be empty). The first
// problem ends the reading with its error: an argument that is no declared
// option (described by unrecognised_argument, never shown), an option whose
// value is missing, or an option given twice. An error names an option at
// most, never a value; an option that takes no value refuses
// "--opt=value". `args` must outlive the result.
parsed_options parse_options(std::span<const declared_option> options,
                             std::span<const std::string> args);

// command_body checks the parsed options and acts on them. It returns the
// exit code, with a one-line message in `error` for a failure that has one.
using command_body = std::function<int(const option_values& values, std::string& error)>;

// run_command is the whole of a tool's command line: it parses `args`
// against `options`, prints `usage` on standard output for --help (exit code
// 0), and otherwise runs `body`. A parse error exits with 2. Any failure
// with a message prints "`program`: error: message" on standard error.
int run_command(const std::string& program, const char* usage,
                std::span<const declared_option> options, std::span<const std::string> args,
                const command_body& body);

}  // namespace quvelora::tools

#endif
