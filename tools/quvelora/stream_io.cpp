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

constexpr long long kProgressThreshold = 4ll << 20;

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

long long input_stream::read_full(std::uint8_t* buf, std::size_t len, std::string& error) {
    std::size_t done = 0;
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
    if (!is_std_name(path)) return file_.open(path, false, error);
    if (tools::is_terminal(stdout)) {
        error = "refusing to write binary output to a terminal; use --out FILE or a redirection";
        return false;
    }
    file_.open_standard_output();
    return true;
}

progress_bar::progress_bar(long long total)
    : total_(total),
      enabled_(tools::is_terminal(stderr) && (total < 0 || total > kProgressThreshold)) {}

void progress_bar::update(long long done) {
    if (!enabled_) return;
    if (total_ <= 0) {
        // Unknown size: a running count once the input is past the
        // threshold, redrawn at each MiB.
        if (done <= kProgressThreshold || done >> 20 == last_mib_) return;
        last_mib_ = done >> 20;
        std::fprintf(stderr, "\r%lld MiB", last_mib_);
    } else {
        // A growing input stays at 100 % and its count keeps moving.
        if (done > total_) total_ = done;
        const int permille = static_cast<int>(done * 1000 / total_);
        if (permille == last_permille_ && done >> 20 == last_mib_) return;
        last_permille_ = permille;
        last_mib_ = done >> 20;
        constexpr int kWidth = 40;
        char bar[kWidth + 1];
        const int filled = permille * kWidth / 1000;
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%% %lld/%lld MiB", bar, permille / 10, done >> 20,
                     total_ >> 20);
    }
    std::fflush(stderr);
    drawn_ = true;
}

void progress_bar::finish() {
    if (!drawn_) return;
    std::fputc('\n', stderr);
    drawn_ = false;
}

}  // namespace quvelora::cli
