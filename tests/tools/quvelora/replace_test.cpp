// How the quvelora command replaces a file that is already there: whose it
// stays, which mode and attributes it keeps, what is refused before any work,
// where it writes in place, and what a kill or a concurrent writer leaves.
// Linux only: the cases need O_TMPFILE, xattrs, file flags, tmpfs and /proc.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "support/command_fixture.h"
#include "support/open_files.h"
#include "support/sanitizers.h"

// A command built with AddressSanitizer checks for leaks at exit, which
// reads /proc.

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using args = arguments;

const std::string kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";

// How a command is started: as whom, with which umask, reading what.
struct launch {
    const passwd* user = nullptr;  // root's own process when null
    std::vector<gid_t> groups;     // the user's supplementary groups
    mode_t umask = 022;
    int in_fd = -1;  // standard input; /dev/null when -1
    // An empty /proc, in a mount namespace of the command's own, takes away
    // the names that unnamed files are linked by (root only).
    bool hide_proc = false;
};

// kNoNamespace is the exit status of a child that could not hide /proc.
constexpr int kNoNamespace = 125;

struct started {
    pid_t pid = -1;
    int err = -1;  // the read end of its standard error
};

started start(args a, const launch& how) {
    a.insert(a.begin(), QUVELORA_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& arg : a) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int err[2];
    if (::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_RDWR);
        ::dup2(how.in_fd >= 0 ? how.in_fd : nothing, 0);
        ::dup2(nothing, 1);
        ::dup2(err[1], 2);
        ::umask(how.umask);
        ::signal(SIGPIPE, SIG_DFL);
        if (how.hide_proc && (::unshare(CLONE_NEWNS) != 0 ||
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                              ::mount("qvtest", "/proc", "tmpfs", 0, nullptr) != 0))
            ::_exit(kNoNamespace);
        if (how.user != nullptr &&
            (::setgroups(how.groups.size(), how.groups.data()) != 0 ||
             ::setgid(how.user->pw_gid) != 0 || ::setuid(how.user->pw_uid) != 0))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    return {pid, err[0]};
}

// finish waits for `p`, at most `limit`, then kills it; returns its exit
// status, 128 + the signal's number when a signal ended it, with its
// standard error in `err` and `timed_out` set when it had to be killed.
int finish(const started& p, std::string& err, std::chrono::milliseconds limit,
           bool* timed_out = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(p.pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < end) {
        pollfd f{p.err, POLLIN, 0};
        if (::poll(&f, 1, 10) > 0) {
            const ssize_t n = ::read(p.err, buf, sizeof buf);
            if (n > 0) err.append(buf, buf + n);
        }
    }
    if (timed_out != nullptr) *timed_out = done == 0;
    if (done == 0) {
        ::kill(p.pid, SIGKILL);
        ::waitpid(p.pid, &status, 0);
    }
    for (ssize_t n; (n = ::read(p.err, buf, sizeof buf)) > 0;) err.append(buf, buf + n);
    ::close(p.err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class QuveloraReplace : public command_fixture {
  protected:
    QuveloraReplace() : command_fixture(QUVELORA_CLI_PATH, QUVELORA_TEST_TMPDIR) {}

    void SetUp() override {
        command_fixture::SetUp();
        // A write to the FIFO of a command that has gone fails instead.
        ::signal(SIGPIPE, SIG_IGN);
        key_ = from_hex(kKeyHex);
        std::mt19937_64 rng(25);
        plain_ = random_bytes(rng, 100000);
        write_bytes(dir() / "enc.blob", make_blob(build_encodings(), direction::encrypt, key_));
        write_bytes(dir() / "dec.blob", make_blob(build_encodings(), direction::decrypt, key_));
        write_bytes(dir() / "plain", plain_);
        const std::string text = kKeyHex + "\n";
        write_bytes(dir() / "key.hex", bytes(text.begin(), text.end()));
        // Readable by all, for the runs as another user.
        fs::permissions(dir(), fs::perms::all);
        for (const char* f : {"enc.blob", "dec.blob", "plain", "key.hex"})
            ::chmod((dir() / f).c_str(), 0644);
    }

    args encrypt(const std::string& in, const fs::path& out) const {
        return {"encrypt", "--mode", "ecb",   "--blob",    (dir() / "enc.blob").string(),
                "--in",    in,       "--out", out.string()};
    }

    // run_encrypt encrypts `in` (the test's plaintext unless given) to
    // `out` as `how` says and returns the exit status, with standard
    // error in `err`.
    int run_encrypt(const fs::path& out, const launch& how, std::string& err,
                    const std::string& in = {}) const {
        const started p = start(encrypt(in.empty() ? (dir() / "plain").string() : in, out), how);
        return finish(p, err, std::chrono::seconds(60));
    }

    // made_dir makes the directory `name` with `mode`, owned by root.
    fs::path made_dir(const std::string& name, mode_t mode) const {
        const fs::path d = dir() / name;
        fs::create_directory(d);
        ::chmod(d.c_str(), mode);
        return d;
    }

    bytes cipher() const { return reference_ecb(direction::encrypt, key_, plain_, padding::pkcs7); }

    bytes key_, plain_;
};

// QV_NEED_ROOT_AND_NOBODY names `user` the user the unprivileged cases run
// as, or skips a test that is not run by root, who alone can make their files.
#define QV_NEED_ROOT_AND_NOBODY(user)                                                   \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files of several users"; \
    const passwd* user = ::getpwnam("nobody");                                          \
    if (user == nullptr) GTEST_SKIP() << "no user nobody"

// Overwritten by a user who is not root, the file keeps what that user may
// keep: its group when they are in it, never set-ID bits for a new owner,
// never group bits for another group; and a file of theirs in a directory
// they may not write is written in place, as `>` writes it.
TEST_F(QuveloraReplace, UnprivilegedOverwriteKeepsWhatTheUserMay) {
    QV_NEED_ROOT_AND_NOBODY(nobody);
    const uid_t me = nobody->pw_uid;
    const gid_t mine = nobody->pw_gid;
    const gid_t member = 4242, stranger = 4243;  // no names needed
    const struct {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        mode_t dir_mode;
        uid_t want_uid;
        gid_t want_gid;
        mode_t want_mode;
        bool in_place;
    } cases[] = {
        {"root's 0666 file", 0, 0, 0666, 0777, me, mine, 0606, false},
        {"root's 04777 file", 0, 0, 04777, 0777, me, mine, 0707, false},
        {"own file, a group of the user's", me, member, 0640, 0777, me, member, 0640, false},
        {"own file, a group not the user's", me, stranger, 0640, 0777, me, mine, 0600, false},
        {"own 0600 file in root's 0755 directory", me, mine, 0600, 0755, me, mine, 0600, true},
    };
    const bytes want = cipher();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = made_dir(std::to_string(n++), c.dir_mode);
        const fs::path out = d / "out";
        write_bytes(out, bytes{'o', 'l', 'd'});
        ASSERT_EQ(::chown(out.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(out.c_str(), c.mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(out.c_str(), &before), 0);
        std::string err;
        launch how;
        how.user = nobody;
        how.groups = {member};
        ASSERT_EQ(run_encrypt(out, how, err), 0) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(read_bytes(out), want);
        struct stat after {};
        ASSERT_EQ(::stat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.want_uid);
        EXPECT_EQ(after.st_gid, c.want_gid);
        EXPECT_EQ(after.st_mode & 07777, c.want_mode);
        EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
        EXPECT_EQ(listing(d), std::set<std::string>{"out"});
    }
}

// A decryption that fails after part of its output went into a file
// written in place says so: the file no longer holds what it did.
TEST_F(QuveloraReplace, FailureAfterWritingInPlaceSaysTheFileIsPartlyWritten) {
    QV_NEED_ROOT_AND_NOBODY(nobody);
    std::mt19937_64 rng(11);
    // Random bytes: chunks of "plaintext" go out before the last block's
    // padding is found bad.
    write_bytes(dir() / "noise", random_bytes(rng, 3u << 20));
    ::chmod((dir() / "noise").c_str(), 0644);
    const fs::path d = made_dir("root-owned", 0755);
    const fs::path out = d / "out";
    write_bytes(out, bytes{'o', 'l', 'd'});
    ASSERT_EQ(::chown(out.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    launch how;
    how.user = nobody;
    const started p =
        start({"decrypt", "--mode", "ecb", "--blob", (dir() / "dec.blob").string(), "--threads",
               "1", "--in", (dir() / "noise").string(), "--out", out.string()},
              how);
    std::string err;
    EXPECT_EQ(finish(p, err, std::chrono::seconds(60)), 1) << err;
    EXPECT_NE(err.find("bad padding"), std::string::npos) << err;
    EXPECT_NE(err.find("; the output file is partly written\n"), std::string::npos) << err;
    EXPECT_EQ(count_lines(err), 1) << err;
    EXPECT_GT(fs::file_size(out), 3u);
}

// A signal while a file is written in place ends the command as any signal
// does, and its one line says that the file is partly written, since there
// is no temporary file to remove and the old contents are gone. The signal
// comes when the file is first modified; the input is a FIFO that the test
// keeps feeding, so the job is still under way.
TEST_F(QuveloraReplace, SignalWhileWritingInPlaceSaysTheFileIsPartlyWritten) {
    QV_NEED_ROOT_AND_NOBODY(nobody);
    const fs::path fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ::chmod(fifo.c_str(), 0666);
    const fs::path d = made_dir("root-owned", 0755);
    const fs::path out = d / "out";
    write_bytes(out, bytes{'o', 'l', 'd'});
    ASSERT_EQ(::chown(out.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_MODIFY), 0);
    launch how;
    how.user = nobody;
    const started p = start({"decrypt", "--mode", "ecb", "--blob", (dir() / "dec.blob").string(),
                             "--threads", "1", "--in", fifo.string(), "--out", out.string()},
                            how);
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    // Its last write fails with EPIPE once the reader is gone.
    std::thread feeder([w] {
        const bytes chunk(1u << 16, 0x5a);
        while (::write(w, chunk.data(), chunk.size()) > 0) {
        }
    });
    pollfd f{watch, POLLIN, 0};
    const bool modified = ::poll(&f, 1, 60000) == 1;
    ::kill(p.pid, SIGINT);
    ::close(watch);
    std::string err;
    const int code = finish(p, err, std::chrono::seconds(60));
    feeder.join();
    ::close(w);
    ASSERT_TRUE(modified) << "the file was never modified";
    EXPECT_EQ(code, 128 + SIGINT) << err;
    EXPECT_EQ(err, "quvelora decrypt: error: stopped by SIGINT; " + out.string() +
                       " is partly written\n");
    EXPECT_EQ(listing(d), std::set<std::string>{"out"});
}

// set_flags sets the inode flags of `path` (chattr), false where the file
// system has none.
bool set_flags(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// What a plain overwrite could not write is refused before any input is
// read: the input is a FIFO nobody writes, so a command that got as far as
// reading it would never end.
TEST_F(QuveloraReplace, WhatAnOverwriteCouldNotWriteIsRefusedBeforeTheInput) {
    QV_NEED_ROOT_AND_NOBODY(nobody);
    const fs::path fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ::chmod(fifo.c_str(), 0666);
    const struct {
        const char* name;
        int flags;  // chattr +a, +i
        mode_t dir_mode;
        const passwd* user;
        const char* message;
    } cases[] = {
        {"root's 0666 file in a sticky directory, as nobody", 0, 01777, nobody,
         "Operation not permitted (in a sticky directory only the file's owner may replace it)"},
        {"an append-only file, as root", FS_APPEND_FL, 0755, nullptr,
         "Operation not permitted (the file is append-only)"},
        {"an immutable file, as root", FS_IMMUTABLE_FL, 0755, nullptr,
         "Operation not permitted (the file is immutable)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = made_dir(std::to_string(n++), c.dir_mode);
        const fs::path out = d / "out";
        write_bytes(out, bytes{'o', 'l', 'd'});
        ::chmod(out.c_str(), 0666);
        if (c.flags != 0 && !set_flags(out, c.flags)) {
            std::printf("skipped %s: the file system has no such flag\n", c.name);
            continue;
        }
        std::string err;
        bool timed_out = false;
        launch how;
        how.user = c.user;
        const int code = finish(start(encrypt(fifo.string(), out), how), err,
                                std::chrono::seconds(10), &timed_out);
        set_flags(out, 0);
        EXPECT_FALSE(timed_out) << "the input was read first";
        EXPECT_EQ(code, 2) << err;
        std::string want = out.string();
        want.append(": ").append(c.message);
        EXPECT_NE(err.find(want), std::string::npos) << err;
        EXPECT_EQ(count_lines(err), 1) << err;
        EXPECT_EQ(read_bytes(out), (bytes{'o', 'l', 'd'}));
        EXPECT_EQ(listing(d), std::set<std::string>{"out"});
    }
}

// A file system with room for the output but not for a second copy of it:
// the file is written in place, its room reserved before.
TEST_F(QuveloraReplace, NoRoomForASecondCopyWritesInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const fs::path small = made_dir("small", 0755);
    if (::mount("qvtest", small.c_str(), "tmpfs", 0, "size=1M") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    std::mt19937_64 rng(7);
    const bytes big = random_bytes(rng, 600 * 1024);
    write_bytes(dir() / "big", big);
    const fs::path out = small / "out";
    write_bytes(out, bytes(600 * 1024, 'o'));
    struct stat before {};
    ASSERT_EQ(::stat(out.c_str(), &before), 0);
    std::string err;
    const int code = run_encrypt(out, {}, err, (dir() / "big").string());
    const bool same =
        read_bytes(out) == reference_ecb(direction::encrypt, key_, big, padding::pkcs7);
    struct stat after {};
    ::stat(out.c_str(), &after);
    const auto left = listing(small);
    ::umount(small.c_str());
    EXPECT_EQ(code, 0) << err;
    EXPECT_TRUE(same);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(left, std::set<std::string>{"out"});
}

// On a file system without room for the output the reservation still
// comes first: a new file fails before the work and leaves nothing, and a
// file that fits neither beside itself nor in place is left as it was.
TEST_F(QuveloraReplace, NoRoomForTheOutputFailsAndLeavesWhatWasThere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const fs::path small = made_dir("small", 0755);
    if (::mount("qvtest", small.c_str(), "tmpfs", 0, "size=1M") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    std::mt19937_64 rng(8);
    write_bytes(dir() / "big", random_bytes(rng, 2 << 20));
    const bytes old(600 * 1024, 'o');
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an existing file" : "a new file");
        const fs::path out = small / "out";
        struct stat before {};
        if (existing) {
            write_bytes(out, old);
            ASSERT_EQ(::stat(out.c_str(), &before), 0);
        }
        std::string err;
        EXPECT_EQ(run_encrypt(out, {}, err, (dir() / "big").string()), 2) << err;
        EXPECT_NE(err.find(out.string() + ": No space left on device"), std::string::npos) << err;
        EXPECT_EQ(err.find("partly written"), std::string::npos) << err;
        EXPECT_EQ(count_lines(err), 1) << err;
        if (existing) {
            struct stat after {};
            ASSERT_EQ(::stat(out.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(read_bytes(out), old);
            EXPECT_EQ(listing(small), std::set<std::string>{"out"});
        } else {
            EXPECT_EQ(listing(small), std::set<std::string>{});
        }
    }
    ::umount(small.c_str());
}

// Killed at any moment of a decryption, the command leaves no file beside
// the one it was to replace, which holds what it held: the plaintext so far
// was in an unnamed file. The input is a FIFO that the test keeps feeding,
// so the job is under way when the kill comes.
TEST_F(QuveloraReplace, KillDuringDecryptionLeavesOnlyTheOldOutput) {
    const fs::path target = made_dir("target", 0755);
    const int probe = ::open(target.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "no O_TMPFILE on this file system: " << std::strerror(errno);
    ::close(probe);
    const fs::path fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path out = target / "out";
    write_bytes(out, bytes{'o', 'l', 'd'});
    for (int delay_ms : {0, 20, 100, 300}) {
        SCOPED_TRACE(delay_ms);
        const started p =
            start({"decrypt", "--mode", "ecb", "--blob", (dir() / "dec.blob").string(), "--in",
                   fifo.string(), "--out", out.string()},
                  {});
        ASSERT_GT(p.pid, 0);
        const int w = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        // Its last write fails with EPIPE once the reader is dead.
        std::thread feeder([w] {
            const bytes chunk(1u << 16, 0x5a);
            while (::write(w, chunk.data(), chunk.size()) > 0) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        if (delay_ms >= 100) {
            EXPECT_TRUE(holds_file_in(p.pid, target, {"out"})) << "the job has no output yet";
        }
        ::kill(p.pid, SIGKILL);
        std::string err;
        EXPECT_EQ(finish(p, err, std::chrono::seconds(10)), 128 + SIGKILL);
        feeder.join();
        ::close(w);
        EXPECT_EQ(listing(target), std::set<std::string>{"out"});
        EXPECT_EQ(read_bytes(out), (bytes{'o', 'l', 'd'}));
    }
}

// A run killed between giving its finished unnamed file a name and renaming
// it over the old file leaves that name, ".qv." and 12 hex digits; the next
// overwrite in that directory removes such a file once nothing holds it
// locked, as a live run holds its own. Other names, a file a live run holds
// and, for a user who is not root, another user's file stay.
TEST_F(QuveloraReplace, OverwriteRemovesWhatAKilledRunLeftBeforeItsRename) {
    const fs::path target = made_dir("target", 0777);
    const int probe = ::open(target.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "no O_TMPFILE on this file system: " << std::strerror(errno);
    ::close(probe);
    const passwd* nobody = ::getpwnam("nobody");
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool locked;
        bool nobodys;  // made by root for nobody
        bool stays_for_root, stays_for_nobody;
        bool fifo = false;  // which a command that opened it would wait on
    } cases[] = {
        {".qv.0123456789ab", false, false, false, true},
        {".qv.a1b2c3d4e5f6", false, true, false, false},
        {".qv.abcdef012345", true, false, true, true},
        {".qv.aBcDeF", false, false, true, true},
        {".qv.0123456789abc", false, false, true, true},
        {".qv.0123456789AB", false, false, true, true},
        {".qv.ffffffffffff", false, false, true, true, true},
    };
    // As root, then (where root can make nobody's files) as nobody.
    for (const bool as_nobody : {false, true}) {
        if (as_nobody && (!root || nobody == nullptr)) break;
        SCOPED_TRACE(as_nobody ? "as nobody" : "as the test's user");
        const fs::path out = target / "out";
        write_bytes(out, bytes{'o', 'l', 'd'});
        ::chmod(out.c_str(), 0666);
        std::set<std::string> want = {"out"};
        std::vector<int> held;
        for (const auto& c : cases) {
            const fs::path p = target / c.name;
            if (c.fifo) {
                ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
            } else {
                write_bytes(p, bytes{'l', 'e', 'f', 't'});
            }
            ::chmod(p.c_str(), 0644);
            if (c.nobodys) {
                if (!root || nobody == nullptr) continue;
                ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            }
            if (c.locked) {
                const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::flock(fd, LOCK_EX), 0);
                held.push_back(fd);
            }
            if (as_nobody ? c.stays_for_nobody : c.stays_for_root) want.insert(c.name);
        }
        launch how;
        if (as_nobody) how.user = nobody;
        std::string err;
        EXPECT_EQ(run_encrypt(out, how, err), 0) << err;
        for (int fd : held) ::close(fd);
        EXPECT_EQ(read_bytes(out), cipher());
        EXPECT_EQ(listing(target), want);
        for (const std::string& f : listing(target))
            if (f != "out") fs::remove(target / f);
    }
}

// Where no unnamed file can be linked (no O_TMPFILE, or no /proc to name it
// by), the temporary file is named, a caught signal removes it, and a whole
// run replaces the file as before.
TEST_F(QuveloraReplace, NamedTemporaryFileWhereNoUnnamedOneCanBeLinked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc from the command";
#if defined(QV_ADDRESS_SANITIZER)
    GTEST_SKIP() << "LeakSanitizer's runtime in the command needs the /proc this case hides";
#endif
#if defined(QV_SIGNALS_DEFERRED)
    GTEST_SKIP() << "ThreadSanitizer defers signals while the command waits for input";
#endif
    const fs::path target = made_dir("target", 0755);
    const fs::path fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path out = target / "out";
    write_bytes(out, bytes{'o', 'l', 'd'});
    launch how;
    how.hide_proc = true;
    // Each signal that ends a process by default and that a user or a
    // timer sends; SIGQUIT would also dump a core holding the key blob.
    for (const int signal : {SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        const started p = start(encrypt(fifo.string(), out), how);
        const int w = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        const bytes some(1u << 20, '0');
        // Fails at once when the child could not hide /proc and has gone.
        const bool fed = ::write(w, some.data(), some.size()) == static_cast<ssize_t>(some.size());
        bool named = false;
        for (int i = 0; fed && i < 500 && !named; ++i) {
            for (const std::string& f : listing(target)) named = named || f.rfind(".qv.", 0) == 0;
            if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(p.pid, signal);
        std::string err;
        const int code = finish(p, err, std::chrono::seconds(10));
        ::close(w);
        if (code == kNoNamespace) GTEST_SKIP() << "cannot make a mount namespace here";
        EXPECT_TRUE(named) << "no named temporary file while the job runs";
        EXPECT_EQ(code, 128 + signal) << err;
        EXPECT_NE(err.find("stopped by SIG"), std::string::npos) << err;
        EXPECT_EQ(listing(target), std::set<std::string>{"out"});
        EXPECT_EQ(read_bytes(out), (bytes{'o', 'l', 'd'}));
    }

    std::string err;
    ASSERT_EQ(
        finish(start(encrypt((dir() / "plain").string(), out), how), err, std::chrono::seconds(60)),
        0)
        << err;
    EXPECT_EQ(read_bytes(out), cipher());
    EXPECT_EQ(listing(target), std::set<std::string>{"out"});
}

// Six commands writing one file at once leave one of their outputs whole,
// round after round: through both names of a hard-linked file, and with
// nothing else in the directory for a file that each replaces by a rename
// (which no writer's sweep of a killed run's leftovers may break).
TEST_F(QuveloraReplace, ConcurrentWritersLeaveOneWholeOutput) {
    constexpr int kWriters = 6;
    std::vector<bytes> outputs;
    std::mt19937_64 rng(6);
    for (int i = 0; i < kWriters; ++i) {
        // Sizes apart, so that a mix of two is never one of them.
        const bytes in = random_bytes(rng, (1u << 20) + static_cast<std::size_t>(i) * 40000);
        write_bytes(dir() / ("in" + std::to_string(i)), in);
        outputs.push_back(reference_ecb(direction::encrypt, key_, in, padding::pkcs7));
    }
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "hard-linked" : "replaced");
        const fs::path d = made_dir(linked ? "linked" : "replaced", 0755);
        const fs::path out = d / "out";
        write_bytes(out, bytes{'o', 'l', 'd'});
        if (linked) fs::create_hard_link(out, d / "link");
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            std::vector<started> writers;
            for (int i = 0; i < kWriters; ++i)
                writers.push_back(
                    start(encrypt((dir() / ("in" + std::to_string(i))).string(), out), {}));
            for (const started& p : writers) {
                std::string err;
                EXPECT_EQ(finish(p, err, std::chrono::seconds(60)), 0) << err;
            }
            const bytes got = read_bytes(out);
            int matches = 0;
            for (const bytes& o : outputs) matches += got == o;
            EXPECT_EQ(matches, 1) << "a file of " << got.size() << " bytes matches no output";
            const std::set<std::string> names =
                linked ? std::set<std::string>{"link", "out"} : std::set<std::string>{"out"};
            if (linked) {
                EXPECT_EQ(read_bytes(d / "link"), got);
            }
            EXPECT_EQ(listing(d), names);
        }
    }
}

// SIGINT while a hard-linked file is being copied over: the copy finishes
// and the command says it succeeded, which it did. The signal is sent when
// the file is first modified, the moment the copy begins.
TEST_F(QuveloraReplace, InterruptDuringTheInPlaceCopyReportsTheWholeFile) {
    std::mt19937_64 rng(3);
    const bytes in = random_bytes(rng, 32u << 20);
    write_bytes(dir() / "big", in);
    const fs::path out = dir() / "out";
    write_bytes(out, bytes{'o', 'l', 'd'});
    fs::create_hard_link(out, dir() / "link");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_MODIFY), 0);
    const started p = start(encrypt((dir() / "big").string(), out), {});
    pollfd f{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&f, 1, 60000), 1) << "the file was never modified";
    ::kill(p.pid, SIGINT);
    ::close(watch);
    std::string err;
    EXPECT_EQ(finish(p, err, std::chrono::seconds(60)), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_bytes(dir() / "link"),
              reference_ecb(direction::encrypt, key_, in, padding::pkcs7));
}

// A new output follows the umask as `>` does; a key blob is owner-only
// whatever it is.
TEST_F(QuveloraReplace, NewFilesFollowTheUmaskAndBlobsStayOwnerOnly) {
    const struct {
        mode_t umask;
        mode_t want;
    } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        const fs::path out = dir() / ("new" + std::to_string(c.umask));
        std::string err;
        launch how;
        how.umask = c.umask;
        ASSERT_EQ(run_encrypt(out, how, err), 0) << err;
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want);
    }
    const fs::path blob = dir() / "new.blob";
    launch how;
    how.umask = 0;
    const started p =
        start({"keyblob", "--encodings", QUVELORA_KEY_ENCODINGS_FILE, "--direction", "encrypt",
               "--key-file", (dir() / "key.hex").string(), "--out", blob.string()},
              how);
    std::string err;
    ASSERT_EQ(finish(p, err, std::chrono::seconds(60)), 0) << err;
    struct stat st {};
    ASSERT_EQ(::stat(blob.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// acl_value is a POSIX access ACL in the kernel's xattr form: the owner rw,
// user 4242 r, the group r, mask r, others nothing.
std::string acl_value() {
    struct entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const std::uint32_t version = 2;
    const entry entries[] = {{0x01, 6, 0xffffffffu},
                             {0x02, 4, 4242},
                             {0x04, 4, 0xffffffffu},
                             {0x10, 4, 0xffffffffu},
                             {0x20, 0, 0xffffffffu}};
    std::string v(reinterpret_cast<const char*>(&version), sizeof version);
    v.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return v;
}

std::string xattr_of(const fs::path& path, const char* name) {
    char buf[1024];
    const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("(none: ") + std::strerror(errno) + ")" : std::string(buf, buf + n);
}

// An overwrite keeps the file's extended attributes and its ACL.
TEST_F(QuveloraReplace, OverwriteKeepsExtendedAttributesAndAcl) {
    const fs::path out = dir() / "out";
    write_bytes(out, bytes{'o', 'l', 'd'});
    ::chmod(out.c_str(), 0640);
    const std::string note = "kept across overwrites";
    if (::setxattr(out.c_str(), "user.qv.note", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "no user xattrs here: " << std::strerror(errno);
    const std::string acl = acl_value();
    if (::setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    const std::string acl_before = xattr_of(out, "system.posix_acl_access");
    struct stat before {};
    ASSERT_EQ(::stat(out.c_str(), &before), 0);
    std::string err;
    ASSERT_EQ(run_encrypt(out, {}, err), 0) << err;
    EXPECT_EQ(read_bytes(out), cipher());
    struct stat after {};
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, which proves nothing";
    EXPECT_EQ(xattr_of(out, "user.qv.note"), note);
    EXPECT_EQ(xattr_of(out, "system.posix_acl_access"), acl_before);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace qvtest

#else

TEST(QuveloraReplace, NeedsLinux) {
    GTEST_SKIP() << "O_TMPFILE, xattrs, file flags, tmpfs and /proc are Linux's";
}

#endif
