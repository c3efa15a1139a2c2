// What files another process has open, read from /proc, for the tests that
// must know a command has made its output file before they act.
#ifndef QUVELORA_TESTS_SUPPORT_OPEN_FILES_H
#define QUVELORA_TESTS_SUPPORT_OPEN_FILES_H

#if defined(__linux__)

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace qvtest {

// holds_file_in says whether process `pid` has a file in `dir` open other
// than those named in `except`: a named temporary file, or an unnamed one,
// which /proc shows as "DIR/#INODE (deleted)".
inline bool holds_file_in(pid_t pid, const std::filesystem::path& dir,
                          const std::set<std::string>& except) {
    std::error_code ec;
    const std::string prefix = dir.string() + "/";
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        char link[4096];
        const ssize_t n = ::readlink(fd.path().c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        const std::string target(link, static_cast<std::size_t>(n));
        if (target.compare(0, prefix.size(), prefix) != 0) continue;
        if (except.count(target.substr(prefix.size())) == 0) return true;
    }
    return false;
}

}  // namespace qvtest

#endif

#endif
