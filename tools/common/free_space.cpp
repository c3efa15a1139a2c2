#include "free_space.h"

#if !defined(_WIN32)

#include <sys/statvfs.h>
#include <unistd.h>

#include <initializer_list>

#if defined(__linux__)
#include <sys/quota.h>
#include <sys/syscall.h>
#endif

namespace quvelora::tools {

namespace {

constexpr unsigned long long kOtherWriters = 16ull << 20;

// quota_on says whether the file system of `fd` keeps any quota. Asking
// needs quotactl_fd (Linux 5.14); an older kernel, a file system without
// quotas (ENOSYS, ESRCH) or an answer of any other kind counts as none.
bool quota_on(int fd) {
#if defined(__linux__) && defined(SYS_quotactl_fd)
    for (const int type : {USRQUOTA, GRPQUOTA, PRJQUOTA}) {
        if_dqinfo info{};
        if (::syscall(SYS_quotactl_fd, fd, QCMD(Q_GETINFO, type), 0, &info) == 0) return true;
    }
#else
    (void)fd;
#endif
    return false;
}

}  // namespace

bool room_is_clear(int fd, long long len) {
    if (len < 0) return false;
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0 || vfs.f_frsize == 0) return false;
    const auto bytes = static_cast<unsigned long long>(len);
    const unsigned long long need = bytes + bytes / 8 + kOtherWriters;
    // In blocks, which cannot overflow as bytes could on a huge file system.
    const unsigned long long blocks = need / vfs.f_frsize + (need % vfs.f_frsize != 0);
    return vfs.f_bavail >= blocks && !quota_on(fd);
}

}  // namespace quvelora::tools

#endif
