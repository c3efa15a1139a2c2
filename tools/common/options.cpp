#include "common/options.h"

#include <algorithm>
#include <cstdio>

#include "common/command_line.h"

namespace quvelora::tools {

bool option_values::given(std::string_view name) const {
    return std::any_of(found_.begin(), found_.end(),
                       [&](const auto& found) { return found.first == name; });
}

std::string_view option_values::value(std::string_view name, std::string_view fallback) const {
    for (const auto& [option, value] : found_)
        if (option == name) return value;
    return fallback;
}

parsed_options parse_options(std::span<const declared_option> options,
                             std::span<const std::string> args) {
    parsed_options parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const declared_option& d) { return d.name == arg; });
        if (option == options.end()) {
            parsed.error = unrecognised_argument(arg, i);
            return parsed;
        }
        if (parsed.values.given(option->name)) {
            parsed.error = std::string(option->name) + " is given more than once";
            return parsed;
        }
        std::string_view value;
        if (option->takes_value) {
            if (i + 1 >= args.size()) {
                parsed.error = std::string(option->name) + " needs a value";
                return parsed;
            }
            value = args[++i];
        }
        parsed.values.found_.emplace_back(option->name, value);
    }
    return parsed;
}

int run_command(const std::string& program, const char* usage,
                std::span<const declared_option> options, std::span<const std::string> args,
                const command_body& body) {
    const parsed_options parsed = parse_options(options, args);
    if (parsed.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    std::string error = parsed.error;
    const int code = error.empty() ? body(parsed.values, error) : 2;
    if (code != 0 && !error.empty())
        std::fprintf(stderr, "%s: error: %s\n", program.c_str(), error.c_str());
    return code;
}

}  // namespace quvelora::tools
