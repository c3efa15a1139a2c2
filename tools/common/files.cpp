#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/os_random.h"
#include "quvelora/wipe.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: these rely on its types.
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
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
    std::string temp;
    std::FILE* f = create_temp_beside(path, temp);
    if (f == nullptr) {
        error = path + ": cannot create a file beside it";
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

#if defined(_WIN32)
namespace {

// owner_only_descriptor is a security descriptor whose DACL allows the
// current user everything and nobody else anything, marked protected so
// that the folder's inheritable entries do not join it. LocalFree it.
PSECURITY_DESCRIPTOR owner_only_descriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool got = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    LPSTR sid = nullptr;
    if (!got || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        return nullptr;
    const std::string sddl = std::string("D:P(A;;FA;;;") + sid + ")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return nullptr;
    return sd;
}

}  // namespace

std::FILE* create_temp_beside(const std::string& path, std::string& temp) {
    PSECURITY_DESCRIPTOR sd = owner_only_descriptor();
    if (sd == nullptr) return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
    std::FILE* f = nullptr;
    for (int attempt = 0; attempt < 16 && f == nullptr; ++attempt) {
        unsigned char r[6];
        if (!os_random(r, sizeof r)) break;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3],
                      r[4], r[5]);
        temp = path + suffix;
        HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            break;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileA(temp.c_str());
            break;
        }
        f = _fdopen(fd, "wb");
        if (f == nullptr) {
            _close(fd);
            DeleteFileA(temp.c_str());
            break;
        }
    }
    LocalFree(sd);
    return f;
}
#else
std::FILE* create_temp_beside(const std::string& path, std::string& temp) {
    temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());  // mode 0600
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
    }
    return f;
}
#endif

}  // namespace quvelora::tools
