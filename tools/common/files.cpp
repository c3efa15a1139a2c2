#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/wipe.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quvelora::tools {

bool read_file(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>& data,
               std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    data.clear();
    // Reserved up front so that small secret files are never reallocated,
    // which would leave unwiped copies in freed memory.
    data.reserve(max_bytes < (1u << 20) ? max_bytes : (1u << 20));
    std::uint8_t chunk[4096];
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (data.size() + got > max_bytes) {
            error = path + ": file is larger than expected";
            ok = false;
            break;
        }
        data.insert(data.end(), chunk, chunk + got);
        if (got < sizeof chunk) {
            if (std::ferror(f)) {
                error = path + ": read error";
                ok = false;
            }
            break;
        }
    }
    secure_wipe(chunk, sizeof chunk);
    std::fclose(f);
    return ok;
}

bool write_file_atomic(const std::string& path, const std::uint8_t* data, std::size_t len,
                       std::string& error) {
#if defined(_WIN32)
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(data, 1, len, f) == len;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(temp.c_str());
        error = path + ": write error";
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        error = path + ": " + ec.message();
        return false;
    }
    return true;
#else
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());  // mode 0600
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == len && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::fsync(fd) == 0;
    const int saved_errno = errno;
    if (::close(fd) != 0 || !ok) {
        ::unlink(temp.c_str());
        error = path + ": " + std::strerror(ok ? errno : saved_errno);
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
#endif
}

}  // namespace quvelora::tools
