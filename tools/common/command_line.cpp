#include "common/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quvelora::tools {
namespace {

bool closed_at_start[3] = {false, false, false};

}  // namespace

std::string unrecognised_argument(const std::string& arg, std::size_t index) {
    if (arg.size() > 1 && arg[0] == '-') {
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

bool is_terminal_path(const std::string& path) {
#if defined(_WIN32)
    // CON and CONOUT$ are the console's names, in any case and also in a
    // folder (C:\dir\con, con.txt) or the device namespace (\\.\CON). A
    // probe by opening would be wrong for a pipe, which takes one client.
    const std::size_t cut = path.find_last_of("\\/:");
    std::string last = path.substr(cut == std::string::npos ? 0 : cut + 1);
    last = last.substr(0, last.find('.'));
    while (!last.empty() && last.back() == ' ') last.pop_back();
    return _stricmp(last.c_str(), "CON") == 0 || _stricmp(last.c_str(), "CONOUT$") == 0;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = isatty(fd) != 0;
    ::close(fd);
    return terminal;
#endif
}

int terminal_columns() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0)
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    const char* columns = std::getenv("COLUMNS");
    if (columns != nullptr) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 10000) return static_cast<int>(n);
    }
    return 80;
}

void reserve_standard_streams() {
#if !defined(_WIN32)
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free number, which is this one.
        const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd != fd) {
            // Without /dev/null nothing else can be trusted to keep the numbers.
            if (null_fd >= 0) ::close(null_fd);
            ::_exit(2);
        }
        closed_at_start[fd] = true;
    }
#endif
}

bool standard_stream_closed(int fd) {
    return fd >= 0 && fd < 3 && closed_at_start[fd];
}

std::string closed_stream_error(int fd) {
    const char* names[] = {"standard input", "standard output", "standard error"};
    return std::string(names[fd]) + ": " + std::strerror(EBADF);
}

}  // namespace quvelora::tools
