#include "stream_io.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

bool input_stream::open(const std::string& path, std::string& error) {
    if (is_std_name(path)) {
        file_ = stdin;
        name_ = "standard input";
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        owned_ = true;
        name_ = path;
    }
    size_ = regular_file_size(file_);
    return true;
}

long long input_stream::read_full(std::uint8_t* buf, std::size_t len, std::string& error) {
    std::size_t done = 0;
    while (done < len) {
        const std::size_t got = std::fread(buf + done, 1, len - done, file_);
        done += got;
        if (got == 0) break;
    }
    if (std::ferror(file_)) {
        error = name_ + ": read error";
        return -1;
    }
    return static_cast<long long>(done);
}

output_stream::~output_stream() {
    discard();
}

void output_stream::discard() {
    if (to_stdout_ || file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    std::remove(temp_.c_str());
}

bool output_stream::open(const std::string& path, std::string& error) {
    if (is_std_name(path)) {
        to_stdout_ = true;
        file_ = stdout;
#if defined(_WIN32)
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        return true;
    }
    path_ = path;
    file_ = tools::create_temp_beside(path, temp_);
    if (file_ == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool output_stream::write(const std::uint8_t* data, std::size_t len, std::string& error) {
    if (len == 0 || std::fwrite(data, 1, len, file_) == len) return true;
    error = (to_stdout_ ? std::string("standard output") : path_) + ": write error";
    return false;
}

bool output_stream::commit(std::string& error) {
    if (to_stdout_) {
        if (std::fflush(stdout) == 0) return true;
        error = "standard output: write error";
        return false;
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
        std::remove(temp_.c_str());
        error = path_ + ": write error";
        return false;
    }
    // std::filesystem::rename replaces an existing file on Windows too.
    std::error_code ec;
    std::filesystem::rename(temp_, path_, ec);
    if (ec) {
        std::remove(temp_.c_str());
        error = path_ + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace quvelora::cli
