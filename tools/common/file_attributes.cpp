#include "file_attributes.h"

#if !defined(_WIN32)

#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

namespace quvelora::tools {

#if defined(__linux__)
namespace {

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// read_list fills `names` with the attribute names of `path`, each ended by
// a NUL, retrying when they grow between the two calls.
int read_list(const std::string& path, std::vector<char>& names) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) return errno;
        names.resize(static_cast<std::size_t>(size));
        if (size == 0) return 0;
        const ssize_t got = ::llistxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
    return ERANGE;
}

}  // namespace

int copy_extended_attributes(const std::string& from, int to_fd, bool with_acl) {
    std::vector<char> names;
    const int listed = read_list(from, names);
    if (listed == ENOTSUP) return 0;
    if (listed != 0) return listed;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const bool acl = starts_with(name, "system.posix_acl_");
        if (acl && !with_acl) continue;
        // Only these two kinds belong to the file's user; the others are
        // the system's or another module's, and need privileges to set.
        const bool must = acl || starts_with(name, "user.");
        ssize_t size = ::lgetxattr(from.c_str(), name, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = ::lgetxattr(from.c_str(), name, value.data(), value.size());
        }
        if (size < 0) {
            // Removed meanwhile: nothing to carry over.
            if (errno == ENODATA) continue;
            if (must) return errno;
            continue;
        }
        if (::fsetxattr(to_fd, name, value.data(), static_cast<std::size_t>(size), 0) != 0 && must)
            return errno;
    }
    return 0;
}

std::string locked_file_reason(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return {};
    if ((flags & FS_IMMUTABLE_FL) != 0) return " (the file is immutable)";
    if ((flags & FS_APPEND_FL) != 0) return " (the file is append-only)";
    return {};
}
#else
int copy_extended_attributes(const std::string&, int, bool) {
    return 0;
}

std::string locked_file_reason(int) {
    return {};
}
#endif

}  // namespace quvelora::tools

#endif
