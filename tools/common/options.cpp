/*
 * Turns a command's arguments into values looked up by name and an exit code. run_command calls
 * parse_options first, and the result decides between the usage text, an error line and the
 * command's body. The body then asks option_values by name, and the answers are views into the
 * arguments, which the caller of run_command keeps alive for the whole call.
 */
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
    // parse_options refuses repeats, so the first match is the only one.
    for (const auto& [option, value] : found_)
        if (option == name) return value;
    return fallback;
}

parsed_options parse_options(std::span<const declared_option> options,
                             std::span<const std::string> args) {
    parsed_options parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Seen only where an option may stand: in "--out --help" the second word is the value of
        // --out, if that is declared to take one.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        // "--opt=value" is "--opt value" in one argument.
        const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        // Cut at the first '=': "--out=a=b" gives the name "--out" and the value "a=b".
        const std::string_view name =
            eq == std::string::npos ? std::string_view(arg) : std::string_view(arg).substr(0, eq);
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const declared_option& d) { return d.name == name; });
        if (option == options.end()) {
            parsed.error = unrecognised_argument(arg, i);
            // openssl's "-in" style, one dash short of an option of ours.
            std::string longer(1, '-');
            // For "-in=x" this builds "--in", leaving the value out so that the hint cannot show
            // it.
            longer.append(arg, 0, arg.find('='));
            if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
                std::any_of(options.begin(), options.end(),
                            [&](const declared_option& d) { return d.name == longer; }))
                parsed.error = parsed.error.substr(0, parsed.error.rfind(" (")) +
                               " (did you mean " + longer + "?)";
            return parsed;
        }
        if (parsed.values.given(option->name)) {
            parsed.error = std::string(option->name) + " is given more than once";
            return parsed;
        }
        std::string_view value;
        if (eq != std::string::npos) {
            if (!option->takes_value) {
                parsed.error = std::string(option->name) + " takes no value";
                return parsed;
            }
            value = std::string_view(arg).substr(eq + 1);
        } else if (option->takes_value) {
            if (i + 1 >= args.size()) {
                parsed.error = std::string(option->name) + " needs a value";
                return parsed;
            }
            // Stepping i past the value keeps the loop from reading it as an option. A value may
            // itself start with dashes.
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
    // body does not run after a parse error. A failing body that leaves error empty ends silently,
    // with just its exit code.
    const int code = error.empty() ? body(parsed.values, error) : 2;
    if (code != 0 && !error.empty())
        std::fprintf(stderr, "%s: error: %s\n", program.c_str(), error.c_str());
    return code;
}

}  // namespace quvelora::tools
