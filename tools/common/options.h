// The command-line options of the tools: each command declares what it
// takes, and one parser reads the arguments against that.
#ifndef QUVELORA_TOOLS_COMMON_OPTIONS_H
#define QUVELORA_TOOLS_COMMON_OPTIONS_H

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvelora::tools {

// option_spec declares an option by its full name ("--mode") and whether
// the next argument is its value.
struct option_spec {
    std::string_view name;
    bool takes_value;
};

struct parsed_options;
parsed_options parse_options(std::span<const option_spec> specs, std::span<const std::string> args);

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
    friend parsed_options parse_options(std::span<const option_spec> specs,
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
// left to right against `specs`. "--help" or "-h" asks for help. The first
// problem ends the reading with its error: an argument that is no declared
// option (described by unrecognised_argument, never shown), an option whose
// value is missing, or an option given twice. An error names an option at
// most, never a value. `args` must outlive the result.
parsed_options parse_options(std::span<const option_spec> specs, std::span<const std::string> args);

}  // namespace quvelora::tools

#endif
