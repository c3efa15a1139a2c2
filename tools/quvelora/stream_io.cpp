/*
 * Opens the input and output of a stream, each a named file or, for an empty name or "-", the
 * standard stream. Opening settles what can be refused early, such as directories as input and
 * terminals as output, and records the input's name for messages and its size. An input must be
 * opened successfully before it is read.
 */
#include "stream_io.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/command_line.h"
#include "common/files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quvelora::cli {
namespace {

bool is_std_name(const std::string& path) {
    return path.empty() || path == "-";
}

// Pipes, terminals and devices have no size to rely on, so they give -1, as does a failed query.
long long regular_file_size(std::FILE* f) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFREG) == 0) return -1;
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<long long>(st.st_size);
}

}  // namespace

input_stream::~input_stream() {
    // Only files opened here are closed; standard input is left open.
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

bool input_stream::open(const std::string& path, std::string& error) {
    if (is_std_name(path)) {
        if (tools::standard_stream_closed(0))
            return tools::failed(error, tools::closed_stream_error(0));
        file_ = stdin;
        name_ = "standard input";
#if defined(_WIN32)
        // Text mode on Windows would turn CR LF into LF and stop at a Ctrl-Z byte, damaging binary
        // input.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            error = tools::open_failure(path, errno);
            return false;
        }
        owned_ = true;
        name_ = path;
    }
    // A directory opens for reading on POSIX systems, and only its first
    // read fails: say so before anything else happens.
    struct stat st;
    if (fstat(fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = name_ + ": " + std::strerror(EISDIR);
        return false;
    }
    size_ = regular_file_size(file_);
    return true;
}

// A count below `len` means the input ended: 100 bytes read with a `len` of 64 give 64, then 36,
// then 0. An error gives -1 even if some bytes arrived.
long long input_stream::read_full(std::uint8_t* buf, std::size_t len, std::string& error) {
    std::size_t done = 0;
    // Cleared so that an older error is not reported as this read's; if it is still 0 after a
    // failure, EIO stands in.
    errno = 0;
    while (done < len) {
        const std::size_t got = std::fread(buf + done, 1, len - done, file_);
        done += got;
        if (got == 0) break;
    }
    if (std::ferror(file_)) {
        error = name_ + ": " + std::strerror(errno != 0 ? errno : EIO);
        return -1;
    }
    return static_cast<long long>(done);
}

bool output_stream::open(const std::string& path, std::string& error) {
    const char* const refusal =
        "refusing to write binary output to a terminal; use --out FILE or a redirection";
    if (!is_std_name(path)) {
        // --out /dev/tty is the terminal too, by another name.
        if (tools::is_terminal_path(path)) return tools::failed(error, path + ": " + refusal);
        return file_.open(path, false, error);
    }
    if (tools::standard_stream_closed(1))
        return tools::failed(error, tools::closed_stream_error(1));
    if (tools::is_terminal(stdout)) return tools::failed(error, refusal);
    file_.open_standard_output();
    return true;
}

}  // namespace quvelora::cli
