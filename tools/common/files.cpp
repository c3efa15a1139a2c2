#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/command_line.h"
#include "common/file_attributes.h"
#include "common/free_space.h"
#include "common/signal_cleanup.h"
#include "quvelora/os_random.h"
#include "quvelora/wipe.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: these rely on its types.
#include <fcntl.h>
#include <winioctl.h>

#include <io.h>
#include <sddl.h>
#include <sys/stat.h>
#include <cstddef>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#endif

namespace quvelora::tools {

namespace {

std::string cause(const std::string& name, int error_number) {
    return name + ": " + std::strerror(error_number);
}

#if defined(_WIN32)
int write_some(int fd, const std::uint8_t* data, std::size_t len) {
    return _write(fd, data, static_cast<unsigned>(len < (1u << 30) ? len : (1u << 30)));
}
#else
long write_some(int fd, const std::uint8_t* data, std::size_t len) {
    return static_cast<long>(::write(fd, data, len));
}
#endif

// write_all writes every byte or fails with errno set.
bool write_all(int fd, const std::uint8_t* data, std::size_t len) {
    while (len > 0) {
        const auto n = write_some(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// directory_of is the directory that holds `path`.
std::string directory_of(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

#if !defined(_WIN32)
// sync_directory makes a rename in `dir` durable. Some file systems cannot
// sync a directory; the rename has happened by then, so that is not fatal.
void sync_directory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// final_name follows the symbolic links of `path` that point to nothing
// yet, to the name a new file would take: as `>` in a shell, or
// `openssl enc -out`, creates a link's target.
bool final_name(std::string path, std::string& out, std::string& error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return failed(error, cause(path, errno));
            out = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = path;
            return true;
        }
        char link[4096];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n < 0) return failed(error, cause(path, errno));
        link[n] = '\0';
        path = link[0] == '/' ? std::string(link) : directory_of(path) + "/" + link;
    }
    return failed(error, cause(path, ELOOP));
}
#endif

}  // namespace

std::string open_failure(const std::string& path, int error_number) {
    std::error_code ec;
    if (error_number == EACCES && std::filesystem::is_directory(path, ec)) error_number = EISDIR;
    return cause(path, error_number);
}

bool read_file(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>& data,
               std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = open_failure(path, errno);
        return false;
    }
    // fopen opens a directory for reading on POSIX systems; only the read
    // fails, so it is caught here to say why.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        error = cause(path, EISDIR);
        return false;
    }
    data.clear();
    // Reserved up front so that small secret files are never reallocated,
    // which would leave unwiped copies in freed memory.
    data.reserve(max_bytes < (1u << 20) ? max_bytes : (1u << 20));
    std::uint8_t chunk[4096];
    bool ok = true;
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (data.size() + got > max_bytes) {
            error = path + ": file is larger than expected";
            ok = false;
            break;
        }
        data.insert(data.end(), chunk, chunk + got);
        if (got < sizeof chunk) {
            if (std::ferror(f)) {
                error = cause(path, errno != 0 ? errno : EIO);
                ok = false;
            }
            break;
        }
    }
    secure_wipe(chunk, sizeof chunk);
    std::fclose(f);
    return ok;
}

void output_file::open_standard_output() {
    discard();
#if defined(_WIN32)
    _setmode(1, _O_BINARY);
#endif
    fd_ = 1;
    direct_ = true;
    name_ = "standard output";
}

bool output_file::write(const std::uint8_t* data, std::size_t len, std::string& error) {
    // From its first byte a file written in place has lost what it held,
    // which a signal's message must say.
    if (in_place_ && written_ == 0 && len > 0) set_partly_written_file(name_.c_str());
    const bool ok = write_all(fd_, data, len);
    if (!ok) error = in_place_ ? partly(errno) : cause(name_, errno);
    written_ += len;
    return ok;
}

bool write_file_atomic(const std::string& path, const std::uint8_t* data, std::size_t len,
                       std::string& error) {
    output_file out;
    return out.open(path, true, error) && out.write(data, len, error) && out.commit(error);
}

#if defined(_WIN32)
namespace {

// windows_cause is the message for `name` and the Windows error `code`: the
// C runtime's words where it has the same error, else the system's own.
std::string windows_cause(const std::string& name, DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return cause(name, ENOENT);
        case ERROR_ACCESS_DENIED:
            return cause(name, EACCES);
        default:
            break;
    }
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string words = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                              words.back() == ' '))
        words.pop_back();
    return name + ": " + words;
}

// owner_only_descriptor is defined with create_temp_beside, below.
PSECURITY_DESCRIPTOR owner_only_descriptor();

// symlink_reparse is the documented layout of a symbolic link's reparse
// data, as FSCTL_GET_REPARSE_POINT returns it.
struct symlink_reparse {
    DWORD tag;
    WORD data_length, reserved;
    WORD substitute_offset, substitute_length, print_offset, print_length;
    ULONG flags;
    WCHAR names[1];
};
constexpr ULONG kRelativeLink = 1;

// symlink_target reads where the symbolic link `path` points, relative to
// the link's folder when the link is; false for a path that is no symbolic
// link (a junction, which is a folder, among them).
bool symlink_target(const std::string& path, std::string& target) {
    const HANDLE h = CreateFileA(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    alignas(8) unsigned char buf[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD got = 0;
    const bool read =
        DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &got, nullptr);
    CloseHandle(h);
    const auto* link = reinterpret_cast<const symlink_reparse*>(buf);
    if (!read || got < offsetof(symlink_reparse, names) || link->tag != IO_REPARSE_TAG_SYMLINK)
        return false;
    // The print name is the path as the user gave it; the substitute name
    // the system's, behind a \??\ prefix.
    const WCHAR* names = link->names;
    std::wstring name(names + link->print_offset / 2, link->print_length / 2);
    if (name.empty()) {
        name.assign(names + link->substitute_offset / 2, link->substitute_length / 2);
        if (name.rfind(L"\\??\\", 0) == 0) name.erase(0, 4);
    }
    const int len = WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (len <= 0) return false;
    std::string narrow(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()), narrow.data(), len,
                        nullptr, nullptr);
    target = (link->flags & kRelativeLink) != 0 ? directory_of(path) + "\\" + narrow : narrow;
    return true;
}

// final_name follows the symbolic links of `path`, also those that point
// to nothing yet, to the file they name, which a rename must replace
// instead of the link.
bool final_name(std::string path, std::string& out, std::string& error) {
    for (int hops = 0; hops < 40; ++hops) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        std::string next;
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !symlink_target(path, next)) {
            out = path;
            return true;
        }
        path = next;
    }
    return failed(error, cause(path, ELOOP));
}

// is_device_namespace says whether `path` is in \\.\, where every name is a
// device (a volume, a pipe, a port), even one that reads as a disk.
bool is_device_namespace(const std::string& path) {
    return path.size() > 4 && (path[0] == '\\' || path[0] == '/') &&
           (path[1] == '\\' || path[1] == '/') && path[2] == '.' &&
           (path[3] == '\\' || path[3] == '/');
}

}  // namespace

bool output_file::open(const std::string& path, bool owner_only, std::string& error) {
    discard();
    name_ = path;
    owner_only_ = owner_only;
    if (path.empty()) return failed(error, "an empty file name");
    if (!final_name(path, target_, error)) return false;
    std::error_code ec;
    if (std::filesystem::is_directory(target_, ec)) return failed(error, cause(path, EISDIR));
    // What is there is opened for writing, as a plain overwrite would open
    // it: only the open tells a device from a file (NUL, COM1 and the others
    // are devices by name in any folder, and the system says which names
    // those are), and it refuses a file the user may not write.
    const HANDLE h = CreateFileA(target_.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) return failed(error, windows_cause(path, code));
        if (!std::filesystem::is_directory(directory_of(target_), ec))
            return failed(error, cause(path, ENOENT));
        return open_temp(error);
    }
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool device = type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE ||
                        is_device_namespace(target_) || !GetFileInformationByHandle(h, &info);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return failed(error, cause(path, errno));
    }
    if (device) {
        // Written as it is, as on Linux: replacing a device with a file is
        // neither possible nor wanted.
        fd_ = fd;
        direct_ = true;
        return true;
    }
    target_fd_ = fd;
    existed_ = true;
    linked_ = info.nNumberOfLinks > 1;
    return open_temp(error);
}

bool output_file::reserve(long long, std::string&) {
    return true;
}

std::string output_file::partly(int error_number) const {
    return cause(name_, error_number);
}

namespace {

// held_cleanup keeps the console handler out while a temporary file is put
// in place or dropped, and then forgets the file.
struct held_cleanup {
    held_cleanup() { block_cleanup_signals(); }
    ~held_cleanup() {
        unregister_cleanup_file();
        unblock_cleanup_signals();
    }
};

}  // namespace

bool output_file::open_temp(std::string& error) {
    std::FILE* f = create_temp_beside(target_, temp_);
    if (f == nullptr) return failed(error, name_ + ": cannot create a file beside it");
    fd_ = _dup(_fileno(f));
    std::fclose(f);
    if (fd_ < 0) {
        std::remove(temp_.c_str());
        return failed(error, cause(name_, errno));
    }
    register_cleanup_file(temp_.c_str(), fd_);
    return true;
}

bool output_file::commit(std::string& error) {
    if (direct_) return true;
    const bool synced = _commit(fd_) == 0;
    const int saved = errno;
    const bool closed = _close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        discard();
        return failed(error, cause(name_, synced ? errno : saved));
    }
    if (linked_) return commit_linked(error);
    const held_cleanup held;
    // The old file is let go first: Windows replaces an open file only
    // where every opener allowed it.
    if (target_fd_ >= 0) _close(target_fd_);
    target_fd_ = -1;
    // std::filesystem::rename replaces an existing file on Windows too.
    std::error_code ec;
    std::filesystem::rename(temp_, target_, ec);
    if (ec) {
        std::remove(temp_.c_str());
        temp_.clear();
        return failed(error, name_ + ": " + ec.message());
    }
    temp_.clear();
    return true;
}

// commit_linked copies the finished temporary file over a file that has
// other hard links, as on Linux: under an exclusive lock of the whole file,
// so that concurrent writers copy one after the other, and with the console
// handler held back until the copy is done.
bool output_file::commit_linked(std::string& error) {
    const HANDLE from = CreateFileA(temp_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (from == INVALID_HANDLE_VALUE) {
        const std::string why = windows_cause(name_, GetLastError());
        discard();
        return failed(error, why);
    }
    const HANDLE to = reinterpret_cast<HANDLE>(_get_osfhandle(target_fd_));
    OVERLAPPED whole{};
    if (!LockFileEx(to, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        const std::string why = windows_cause(name_, GetLastError());
        CloseHandle(from);
        discard();
        return failed(error, why);
    }
    bool ok;
    DWORD code = 0;
    {
        const held_cleanup held;
        std::uint8_t buf[1 << 16];
        LARGE_INTEGER start{};
        ok = SetFilePointerEx(to, start, nullptr, FILE_BEGIN) != 0;
        DWORD got = 0;
        while (ok && (ok = ReadFile(from, buf, sizeof buf, &got, nullptr) != 0) && got > 0) {
            DWORD put = 0;
            ok = WriteFile(to, buf, got, &put, nullptr) != 0 && put == got;
        }
        secure_wipe(buf, sizeof buf);
        ok = ok && SetEndOfFile(to) != 0 && FlushFileBuffers(to) != 0;
        if (ok && owner_only_) {
            // As the temporary file would have been: the old DACL goes.
            PSECURITY_DESCRIPTOR sd = owner_only_descriptor();
            ok = sd != nullptr && SetFileSecurityA(target_.c_str(), DACL_SECURITY_INFORMATION, sd);
            if (sd != nullptr) LocalFree(sd);
        }
        if (!ok) code = GetLastError();
        UnlockFileEx(to, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(from);
    }
    discard();
    if (!ok) return failed(error, windows_cause(name_, code) + "; the file is partly written");
    return true;
}

void output_file::discard() {
    const held_cleanup held;
    if (fd_ >= 0 && fd_ != 1) _close(fd_);
    if (target_fd_ >= 0) _close(target_fd_);
    if (!temp_.empty()) std::remove(temp_.c_str());
    fd_ = target_fd_ = -1;
    direct_ = linked_ = existed_ = false;
    written_ = 0;
    temp_.clear();
}
#else
namespace {

// replace_refusal is why the user may not replace `target` (whose status is
// `st`) by a rename in its directory, or "" when they may: in a sticky
// directory only the file's owner, the directory's owner and root may.
std::string replace_refusal(const std::string& target, const struct stat& st) {
    struct stat dir {};
    if (::stat(directory_of(target).c_str(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0) return {};
    const uid_t me = ::geteuid();
    if (me == 0 || me == dir.st_uid || me == st.st_uid) return {};
    return std::string(std::strerror(EPERM)) +
           " (in a sticky directory only the file's owner may replace it)";
}

// no_room_for_temp says whether `error_number`, from making or filling a
// temporary file, leaves writing the file itself as the way out.
bool no_room_for_temp(int error_number) {
    return error_number == EACCES || error_number == EPERM || error_number == ENOSPC ||
           error_number == EDQUOT;
}

// reserve_space allocates `len` bytes of `fd` from its start; `keep_size`
// leaves its length as it is, so that a failure changes nothing a reader
// sees. A file system that cannot allocate ahead is not an error: its
// writes fail when they fail. Returns 0 or the errno.
int reserve_space(int fd, off_t len, bool keep_size) {
#if defined(__linux__)
    if (::fallocate(fd, keep_size ? FALLOC_FL_KEEP_SIZE : 0, 0, len) == 0) return 0;
    return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? 0 : errno;
#else
    (void)fd;
    (void)len;
    (void)keep_size;
    return 0;
#endif
}

// take_pending_signals takes the cleanup signals that came while they were
// held back. They came after the point of no return of a rename or an
// in-place copy, which has finished by now: the command ends as it would
// have a moment earlier, with the file whole, instead of claiming it was
// stopped. Held back means blocked now, as block_cleanup_signals left them.
void take_pending_signals() {
    sigset_t pending, held, set;
    sigemptyset(&set);
    if (sigpending(&pending) != 0 || sigprocmask(SIG_BLOCK, nullptr, &held) != 0) return;
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&pending, s) == 1 && sigismember(&held, s) == 1) sigaddset(&set, s);
    const timespec now{0, 0};
    while (sigtimedwait(&set, nullptr, &now) > 0) {
    }
}

#if defined(__linux__) && defined(O_TMPFILE)
// proc_fd_name is the name linkat gives an unnamed file `fd` by.
std::string proc_fd_name(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// kLinkedPrefix and kLinkedDigits make the name link_temp gives a finished
// unnamed file on its way over an existing one.
constexpr char kLinkedPrefix[] = ".qv.";
constexpr std::size_t kLinkedDigits = 12;

bool is_linked_temp_name(const char* name) {
    if (std::strncmp(name, kLinkedPrefix, sizeof kLinkedPrefix - 1) != 0) return false;
    const char* digits = name + sizeof kLinkedPrefix - 1;
    std::size_t n = 0;
    for (; digits[n] != '\0'; ++n)
        if (!((digits[n] >= '0' && digits[n] <= '9') || (digits[n] >= 'a' && digits[n] <= 'f')))
            return false;
    return n == kLinkedDigits;
}

// sweep_linked_temps removes from `dir` what a run killed between
// link_temp's link and its rename left there (SIGKILL cannot be held back):
// a file under such a name that no process holds locked, since a live run
// locks its file before it names it and keeps the lock past the rename. A
// user who is not root removes only their own. The file is checked to be
// the one locked when it is removed, in case the name moved meanwhile.
void sweep_linked_temps(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const int dir_fd = ::dirfd(d);
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(d)) {
        // Only a regular file is opened: opening a device may act on it.
        struct stat named {};
        if (!is_linked_temp_name(e->d_name) ||
            ::fstatat(dir_fd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode))
            continue;
        const int fd =
            ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        struct stat now {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && (me == 0 || held.st_uid == me) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir_fd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            ::unlinkat(dir_fd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}
#endif

}  // namespace

bool output_file::open(const std::string& path, bool owner_only, std::string& error) {
    discard();
    name_ = path;
    owner_only_ = owner_only;
    if (path.empty()) return failed(error, "an empty file name");
    if (!owner_only) {
        // Read by setting it, before any thread is started that could make
        // a file meanwhile.
        const mode_t mask = ::umask(077);
        ::umask(mask);
        umask_ = mask;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Nothing there, or a link to nothing: a new file.
        if (errno != ENOENT) return failed(error, cause(path, errno));
        if (!final_name(path, target_, error)) return false;
        return open_temp(error);
    }
    if (S_ISDIR(st.st_mode)) return failed(error, cause(path, EISDIR));
    if (!S_ISREG(st.st_mode)) {
        // Devices, FIFOs and sockets are written as they are: replacing one
        // with a file would destroy it, and a temporary file beside one
        // (in /dev, say) is neither possible nor wanted.
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return failed(error, cause(path, errno));
        direct_ = true;
        return true;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return failed(error, cause(path, errno));
    target_ = real;
    std::free(real);
    // The user must be allowed to write the file they replace, as when
    // writing it in place; the directory's permission alone is not enough.
    // Opening it asks the system, which also refuses append-only and
    // immutable files, and gives the descriptor that an in-place write and
    // its lock use.
    target_fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (target_fd_ < 0) {
        const int saved = errno;
        std::string reason;
        if (saved == EPERM) {
            const int probe = ::open(target_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            if (probe >= 0) {
                reason = locked_file_reason(probe);
                ::close(probe);
            }
        }
        return failed(error, cause(path, saved) + reason);
    }
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        const int saved = errno;
        discard();
        return failed(error, cause(path, saved));
    }
    const std::string refusal = replace_refusal(target_, st);
    if (!refusal.empty()) {
        discard();
        return failed(error, path + ": " + refusal);
    }
    existed_ = true;
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    linked_ = st.st_nlink > 1;
    return open_temp(error);
}

bool output_file::open_temp(std::string& error) {
    const std::string dir = directory_of(target_);
#if defined(__linux__) && defined(O_TMPFILE)
    // An unnamed file needs no clean-up: it goes with its last descriptor,
    // whatever ends the process. Read and write, for the copy of a hard-linked
    // file; its name comes from /proc at commit.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            unnamed_ = true;
            return true;
        }
        if (existed_ && no_room_for_temp(errno)) return write_in_place(error);
    }
#endif
    // A short name of its own, so that it fits wherever `target_` fits.
    temp_ = dir + "/.qv.XXXXXX";
    // No signal may come between the file's creation and its registration.
    block_cleanup_signals();
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);  // mode 0600
    const int saved = errno;
    if (fd_ >= 0) register_cleanup_file(temp_.c_str());
    unblock_cleanup_signals();
    if (fd_ < 0) {
        temp_.clear();
        if (existed_ && no_room_for_temp(saved)) return write_in_place(error);
        return failed(error, cause(name_, saved));
    }
    return true;
}

// write_in_place gives up the temporary file and makes the existing file
// the output, locked against other writers of it.
bool output_file::write_in_place(std::string& error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        unregister_cleanup_file();
        temp_.clear();
    }
    unnamed_ = false;
    int r;
    while ((r = ::flock(target_fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0 && errno != ENOLCK && errno != EOPNOTSUPP) return failed(error, cause(name_, errno));
    fd_ = target_fd_;
    target_fd_ = -1;
    in_place_ = true;
    written_ = 0;
    return true;
}

bool output_file::reserve(long long len, std::string& error) {
    if (direct_ || fd_ < 0 || len <= 0) return true;
    const off_t size = static_cast<off_t>(len);
    if (in_place_) {
        const int r = reserve_space(fd_, size, true);
        return r == 0 || failed(error, cause(name_, r));
    }
    // Reserving is not free (tmpfs allocates every page at once, about as
    // long as writing them), and it tells nothing where the room is clearly
    // there: a new file or a second copy that then does not fit fails with
    // what was there intact.
    if (room_is_clear(fd_, len)) return true;
    const int r = reserve_space(fd_, size, false);
    if (r == 0) return true;
    if (existed_ && (r == ENOSPC || r == EDQUOT))
        return write_in_place(error) && reserve(len, error);
    return failed(error, cause(name_, r));
}

// partly is the message for a failure with `error_number` after the file
// itself has been written to.
std::string output_file::partly(int error_number) const {
    return cause(name_, error_number) + "; the file is partly written";
}

// finish_temp gives the temporary file the length, owner, attributes and
// mode it is to have and makes its contents durable, so that the rename
// never exposes an empty file.
bool output_file::finish_temp(std::string& error) {
    if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0)
        return failed(error, cause(name_, errno));
    unsigned mode = 0666u & ~umask_;
    if (existed_) {
        mode = mode_;
        bool same_owner = true, same_group = true;
        if (::geteuid() == 0) {
            if (::fchown(fd_, static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) != 0)
                return failed(error, cause(name_, errno));
        } else {
            same_owner = uid_ == ::geteuid();
            // Keeping the group is allowed when the user is in it.
            same_group = ::fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(gid_)) == 0;
        }
        // As a write by another user would, the set-ID bits go with the
        // owner; and the group's bits stay with the group they were for.
        if (!same_owner) mode &= ~06000u;
        if (!same_group) mode &= ~(02000u | 070u);
        // After chown, which would drop a file capability, and before
        // chmod, which fits the ACL's mask to the mode.
        const int r = copy_extended_attributes(target_, fd_, !owner_only_);
        if (r != 0) return failed(error, cause(name_, r));
    }
    if (owner_only_) mode = 0600;
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0 || ::fsync(fd_) != 0)
        return failed(error, cause(name_, errno));
    return true;
}

// link_temp gives the finished temporary file the target's name. A new
// unnamed file is linked there at once; otherwise it gets a name of its own
// first, which the rename then moves over the old file.
bool output_file::link_temp(std::string& error) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (unnamed_) {
        const std::string from = proc_fd_name(fd_);
        if (!existed_ &&
            ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_.clear();
            return true;
        }
        if (!existed_ && errno != EEXIST) return failed(error, cause(name_, errno));
        // Held until the file is closed, after the rename: the mark of a
        // live run for sweep_linked_temps.
        ::flock(fd_, LOCK_EX);
        for (int attempt = 0; attempt < 16; ++attempt) {
            unsigned char r[6];
            if (!os_random_fill(r, sizeof r)) break;
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3],
                          r[4], r[5]);
            temp_ = directory_of(target_) + "/" + kLinkedPrefix + suffix;
            if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                register_cleanup_file(temp_.c_str());
                break;
            }
            const int saved = errno;
            temp_.clear();
            if (saved != EEXIST) return failed(error, cause(name_, saved));
        }
        if (temp_.empty()) return failed(error, cause(name_, EEXIST));
    }
#endif
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return failed(error, cause(name_, errno));
    unregister_cleanup_file();
    temp_.clear();
    return true;
}

bool output_file::commit(std::string& error) {
    if (direct_) {
        // A device or pipe may not support fsync; what it took is written.
        if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
            error = cause(name_, errno);
            return false;
        }
        return true;
    }
    if (in_place_) return commit_written_in_place(error);
    if (linked_) return commit_linked(error);
    if (!finish_temp(error)) {
        discard();
        return false;
    }
#if defined(__linux__) && defined(O_TMPFILE)
    if (unnamed_ && existed_) sweep_linked_temps(directory_of(target_));
#endif
    block_cleanup_signals();
    const bool ok = link_temp(error);
    if (ok) sync_directory(directory_of(target_));
    discard();
    // A signal held back while the output was put in place came too late
    // to stop anything: the command has done its work.
    if (ok) take_pending_signals();
    unblock_cleanup_signals();
    return ok;
}

// commit_written_in_place ends a file written in place at the output's
// length. Signals are held back meanwhile: a signal taken after the file is
// whole has nothing left to stop.
bool output_file::commit_written_in_place(std::string& error) {
    block_cleanup_signals();
    const bool ok = ::ftruncate(fd_, static_cast<off_t>(written_)) == 0 &&
                    (!owner_only_ || ::fchmod(fd_, 0600) == 0) && ::fsync(fd_) == 0;
    if (!ok) error = partly(errno);
    discard();
    if (ok) {
        set_partly_written_file(nullptr);
        take_pending_signals();
    }
    unblock_cleanup_signals();
    return ok;
}

// commit_linked copies the finished temporary file over a file that has
// other hard links, holding an exclusive lock on it so that concurrent
// writers copy one after the other. The space is reserved first, so that a
// full disk fails before the file is touched. Signals are held back from the
// first byte to the last and then taken: the file is whole either way.
bool output_file::commit_linked(std::string& error) {
    const off_t len = static_cast<off_t>(written_);
    if (::fsync(fd_) != 0) return failed(error, cause(name_, errno));
    int r;
    while ((r = ::flock(target_fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0 && errno != ENOLCK && errno != EOPNOTSUPP) return failed(error, cause(name_, errno));
    // Held from the reservation on, which a watcher sees as a change.
    block_cleanup_signals();
    const int reserved = len > 0 ? reserve_space(target_fd_, len, true) : 0;
    if (reserved != 0) {
        unblock_cleanup_signals();
        return failed(error, cause(name_, reserved));
    }
    std::uint8_t buf[1 << 16];
    bool ok = true;
    for (off_t at = 0; ok && at < len;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        ok = n > 0 && ::pwrite(target_fd_, buf, static_cast<std::size_t>(n), at) == n;
        if (ok) at += n;
    }
    secure_wipe(buf, sizeof buf);
    ok = ok && ::ftruncate(target_fd_, len) == 0 &&
         (!owner_only_ || ::fchmod(target_fd_, 0600) == 0) && ::fsync(target_fd_) == 0;
    if (!ok) error = partly(errno);
    discard();
    take_pending_signals();
    unblock_cleanup_signals();
    return ok;
}

void output_file::discard() {
    if (fd_ >= 0 && fd_ != 1) ::close(fd_);
    if (target_fd_ >= 0) ::close(target_fd_);  // and with it the lock
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        unregister_cleanup_file();
    }
    fd_ = target_fd_ = -1;
    direct_ = linked_ = in_place_ = unnamed_ = existed_ = false;
    written_ = 0;
    temp_.clear();
}
#endif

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
        if (!os_random_fill(r, sizeof r)) break;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3],
                      r[4], r[5]);
        temp = directory_of(path) + "\\.qv" + suffix;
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
    temp = directory_of(path) + "/.qv.XXXXXX";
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
