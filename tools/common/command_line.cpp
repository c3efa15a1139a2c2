#include "common/command_line.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quvelora::tools {

std::string unrecognised_argument(const std::string& arg, std::size_t index) {
    if (arg.rfind("--", 0) == 0) {
        const std::size_t eq = arg.find('=');
        return "unknown option '" + arg.substr(0, eq) + (eq == std::string::npos ? "" : "=...") +
               "' (see --help)";
    }
    return "unexpected argument " + std::to_string(index + 1) + " (see --help)";
}

bool is_terminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace quvelora::tools
