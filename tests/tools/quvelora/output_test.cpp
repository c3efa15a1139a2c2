// Where the quvelora command's output goes, and what stays of what was there:
// files, links, devices, FIFOs, files the user may not write, signals and
// closed pipes, for `encrypt`, `decrypt` and `keyblob` alike. Each case runs
// the command as a separate process and then looks at the files it touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/hex.h"
#include "support/command_fixture.h"
#include "support/expected_check_value.h"
#include "support/open_files.h"
#include "support/sanitizers.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#else
#include <windows.h>
#endif

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using args = arguments;

const std::string kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const std::uint8_t kMask[3] = {0x12, 0x34, 0x56};

#if defined(_WIN32)
// is_reparse_point says whether `p` is itself a symbolic link or another
// reparse point, not following it.
bool is_reparse_point(const fs::path& p) {
    const DWORD attributes = GetFileAttributesA(p.string().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// link_count is the number of hard links of `p`, 0 when it cannot be read
// (the C runtime's stat says 1 for every file).
unsigned long link_count(const fs::path& p) {
    const HANDLE h = CreateFileA(p.string().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool got = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return got ? info.nNumberOfLinks : 0;
}
#endif

// The three commands that write an output, each with its input and the
// bytes it must write.
enum class command { encrypt, decrypt, keyblob };

const command kCommands[] = {command::encrypt, command::decrypt, command::keyblob};

const char* name_of(command c) {
    return c == command::encrypt ? "encrypt" : c == command::decrypt ? "decrypt" : "keyblob";
}

void PrintTo(command c, std::ostream* os) {
    *os << name_of(c);
}

class QuveloraOutput : public command_fixture, public ::testing::WithParamInterface<command> {
  protected:
    QuveloraOutput() : command_fixture(QUVELORA_CLI_PATH, QUVELORA_TEST_TMPDIR) {}

    void SetUp() override {
        command_fixture::SetUp();
        key_ = from_hex(kKeyHex);
        std::mt19937_64 rng(42);
        plain_ = random_bytes(rng, 100000);
        cipher_ = reference_ecb(direction::encrypt, key_, plain_, padding::pkcs7);
        write_bytes(dir() / "enc.blob", make_blob(build_encodings(), direction::encrypt, key_));
        write_bytes(dir() / "dec.blob", make_blob(build_encodings(), direction::decrypt, key_));
        write_bytes(dir() / "plain", plain_);
        write_bytes(dir() / "cipher", cipher_);
        const std::string text = kKeyHex + "\n";
        write_bytes(dir() / "key.hex", bytes(text.begin(), text.end()));
#if !defined(_WIN32)
        // Readable by all, for the runs as another user.
        fs::permissions(dir(), fs::perms::all);
        for (const char* f : {"enc.blob", "dec.blob", "plain", "cipher", "key.hex"})
            ::chmod((dir() / f).c_str(), 0644);
#endif
    }

    // command_args runs the command of this test from `in` (the key text
    // for keyblob) to `out`.
    args command_args(const std::string& in, const std::string& out) const {
        switch (GetParam()) {
            case command::encrypt:
                return {"encrypt", "--mode", "ecb",   "--blob", (dir() / "enc.blob").string(),
                        "--in",    in,       "--out", out};
            case command::decrypt:
                return {"decrypt", "--mode", "ecb",   "--blob", (dir() / "dec.blob").string(),
                        "--in",    in,       "--out", out};
            case command::keyblob:
                break;
        }
        return {"keyblob",
                "--encodings",
                QUVELORA_KEY_ENCODINGS_FILE,
                "--direction",
                "encrypt",
                "--mask",
                "123456",
                "--key-file",
                in,
                "--out",
                out};
    }

    // usual_input is the input that gives `expected`.
    std::string usual_input() const {
        const char* name = GetParam() == command::encrypt   ? "plain"
                           : GetParam() == command::decrypt ? "cipher"
                                                            : "key.hex";
        return (dir() / name).string();
    }

    bytes expected() const {
        switch (GetParam()) {
            case command::encrypt:
                return cipher_;
            case command::decrypt:
                return plain_;
            case command::keyblob:
                break;
        }
        return make_blob(build_encodings(), direction::encrypt, key_, kMask);
    }

    // What a successful run prints on standard error: keyblob the blob's
    // check value, the others nothing.
    std::string expected_err() const {
        return GetParam() == command::keyblob ? expected_check_value_line(direction::encrypt, key_)
                                              : std::string();
    }

    // The mode a replaced file ends with: blobs stay owner-only.
    unsigned replaced_mode(unsigned old_mode) const {
        return GetParam() == command::keyblob ? 0600u : old_mode;
    }

    // run runs the command of this test from `in` (its usual input unless
    // given) to `out`.
    process_result run(const std::string& out, const std::string& in = {}) const {
        return command_fixture::run(command_args(in.empty() ? usual_input() : in, out));
    }

    // no_temporary_files says whether the directory holds just `names`.
    void expect_only(const std::set<std::string>& names) const {
        std::set<std::string> all = names;
        for (const char* f : {"enc.blob", "dec.blob", "plain", "cipher", "key.hex"}) all.insert(f);
        EXPECT_EQ(listing(dir()), all);
    }

    bytes key_, plain_, cipher_;
};

std::string param_name(const ::testing::TestParamInfo<command>& info) {
    return name_of(info.param);
}

TEST_P(QuveloraOutput, NewFileAndLongNamesUpToTheLimit) {
    // Names up to 255 bytes, the usual limit: the temporary file's name
    // must fit wherever the output's does.
    std::set<std::string> made;
#if defined(_WIN32)
    // Windows' limit is on the whole path, which the test directory fills.
    const std::size_t lengths[] = {1u, 100u};
#else
    const std::size_t lengths[] = {1u, 249u, 250u, 253u, 255u};
#endif
    for (std::size_t len : lengths) {
        const std::string name(len, 'n');
        const auto r = run((dir() / name).string());
        ASSERT_EQ(r.exit_code, 0) << len << ": " << r.err;
        EXPECT_EQ(r.err, expected_err());
        EXPECT_EQ(read_bytes(dir() / name), expected()) << len;
        made.insert(name);
    }
    expect_only(made);
}

TEST_P(QuveloraOutput, SymbolicLinkIsFollowedAndStays) {
#if defined(_WIN32)
    write_bytes(dir() / "target", bytes(7, 1));
    fs::create_directory(dir() / "sub");
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkA((dir() / "link").string().c_str(), "target", flags) ||
        !is_reparse_point(dir() / "link"))
        GTEST_SKIP() << "no symbolic links here (Wine makes none; Windows needs developer "
                        "mode or a privilege)";
    ASSERT_TRUE(CreateSymbolicLinkA((dir() / "sub" / "dangling").string().c_str(), "..\\new-target",
                                    flags));
    auto r = run((dir() / "link").string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(is_reparse_point(dir() / "link"));
    EXPECT_EQ(read_bytes(dir() / "target"), expected());
    r = run((dir() / "sub" / "dangling").string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(is_reparse_point(dir() / "sub" / "dangling"));
    EXPECT_EQ(read_bytes(dir() / "new-target"), expected());
    EXPECT_EQ(listing(dir() / "sub"), std::set<std::string>{"dangling"});
    expect_only({"target", "link", "sub", "new-target"});
#else
    write_bytes(dir() / "target", bytes(7, 1));
    ::chmod((dir() / "target").c_str(), 0640);
    fs::create_symlink("target", dir() / "link");
    fs::create_directory(dir() / "sub");
    fs::create_symlink("../new-target", dir() / "sub" / "dangling");

    auto r = run((dir() / "link").string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir() / "link"));
    EXPECT_EQ(fs::read_symlink(dir() / "link"), "target");
    EXPECT_EQ(read_bytes(dir() / "target"), expected());
    struct stat st {};
    ASSERT_EQ(::stat((dir() / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, replaced_mode(0640));
    // A link to nothing yet creates its target, as `>` does.
    r = run((dir() / "sub" / "dangling").string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir() / "sub" / "dangling"));
    EXPECT_EQ(read_bytes(dir() / "new-target"), expected());
    EXPECT_EQ(listing(dir() / "sub"), std::set<std::string>{"dangling"});
    expect_only({"target", "link", "sub", "new-target"});
#endif
}

// A directory, or a name in a missing directory, is refused at once: the
// input is a FIFO that no one writes, so a command that read it first
// would never end.
TEST_P(QuveloraOutput, UnwritableOutputIsRefusedBeforeTheInputIsRead) {
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs are POSIX";
#else
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir() / "dir");
    const struct {
        std::string out, message;
    } cases[] = {
        {(dir() / "dir").string(), "Is a directory"},
        {(dir() / "missing" / "out").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        process_options options;
        options.timeout = std::chrono::seconds(10);
        const auto r =
            command_fixture::run(command_args((dir() / "fifo").string(), c.out), options);
        EXPECT_FALSE(r.timed_out) << c.out;
        EXPECT_EQ(r.exit_code, 2) << c.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir() / "dir"));
    expect_only({"fifo", "dir"});
#endif
}

#if defined(_WIN32)
// A device is written, never replaced, by any name Windows gives it: NUL in
// any case, in any folder, and in the device namespace. No file appears in
// the folder the command runs in.
TEST_P(QuveloraOutput, DevicesByAnyNameAreWrittenNotReplaced) {
    for (const std::string& name : {std::string("NUL"), std::string("nul"),
                                    (dir() / "NUL").string(), std::string("\\\\.\\NUL")}) {
        SCOPED_TRACE(name);
        process_options options;
        options.working_directory = dir();
        const auto r = command_fixture::run(command_args(usual_input(), name), options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, expected_err());
    }
    expect_only({});
    if (GetParam() == command::keyblob) return;
    // The console is refused by any of its names, as a terminal is on Linux.
    for (const std::string& name :
         {std::string("con"), std::string("CONOUT$"), std::string("con.txt"),
          (dir() / "CON").string(), std::string("\\\\.\\CON")}) {
        SCOPED_TRACE(name);
        process_options options;
        options.working_directory = dir();
        const auto r = command_fixture::run(command_args(usual_input(), name), options);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(name + ": refusing to write binary output to a terminal"),
                  std::string::npos)
            << r.err;
    }
    expect_only({});
}

// A file with another hard link is rewritten in place, so that both names
// still share the one output. (The copy's lock against concurrent writers is
// not shown here: under Wine unlocked copies were never seen to interleave.)
TEST_P(QuveloraOutput, HardLinkedFileStaysLinked) {
    write_bytes(dir() / "theirs", bytes(5000, 'x'));
    fs::create_hard_link(dir() / "theirs", dir() / "link");
    const auto r = run((dir() / "theirs").string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir() / "theirs"), expected());
    EXPECT_EQ(read_bytes(dir() / "link"), expected());
    EXPECT_EQ(link_count(dir() / "theirs"), 2u);
    expect_only({"theirs", "link"});
}
#endif

INSTANTIATE_TEST_SUITE_P(Commands, QuveloraOutput, ::testing::ValuesIn(kCommands), param_name);

#if !defined(_WIN32)

// read_all_nonblocking reads `fd` until its writer closes it, giving up
// after `limit`.
std::string read_all(int fd, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n > 0) got.append(buf, buf + n);
    }
    return got;
}

// --- processes started by hand --------------------------------------------
//
// The process helper gives the command pipes it drains; some cases need
// another user, a standard output that is closed or a terminal, or a signal
// while the command runs, so they start it themselves.

struct started {
    pid_t pid = -1;
    int err = -1;  // the read end of its standard error
};

// start runs `quvelora a` with standard input from `in_fd` and standard
// output to `out_fd`, or /dev/null for -1, as `user` when one is given;
// standard error is `err_fd` when one is given, else a pipe.
started start(args a, int in_fd, int out_fd, const passwd* user = nullptr, int err_fd = -1) {
    a.insert(a.begin(), QUVELORA_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& arg : a) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int err[2];
    if (::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_RDWR);
        ::dup2(in_fd >= 0 ? in_fd : nothing, 0);
        ::dup2(out_fd >= 0 ? out_fd : nothing, 1);
        ::dup2(err_fd >= 0 ? err_fd : err[1], 2);
        if (user != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
                                ::setuid(user->pw_uid) != 0))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    return {pid, err[0]};
}

// finish waits for `p` and returns its exit status (128 + signal when a
// signal ended it), with its standard error in `err`. A command still
// running after ten seconds is stuck (blocked on a terminal nobody reads,
// say) and is killed, which fails the test instead of hanging it.
int finish(const started& p, std::string& err) {
    err = read_all(p.err, std::chrono::seconds(10));
    ::close(p.err);
    int status = 0;
    // Standard error closes a moment before the process can be waited for.
    pid_t done = 0;
    for (int i = 0; i < 100 && (done = ::waitpid(p.pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(p.pid, SIGKILL);
        ::waitpid(p.pid, &status, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file the user may not write is refused with the system's reason and
// keeps its contents, although its directory is open to all. Root may write
// anything, so then the command runs as nobody.
TEST_P(QuveloraOutput, WriteProtectedFileIsRefused) {
    write_bytes(dir() / "protected", bytes{'o', 'l', 'd'});
    ::chmod((dir() / "protected").c_str(), 0444);
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (::geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const started p =
        start(command_args(usual_input(), (dir() / "protected").string()), -1, -1, nobody);
    std::string err;
    const int code = finish(p, err);
    const struct {
        int exit_code;
        std::string err;
    } r{code, err};
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("protected: Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_EQ(read_bytes(dir() / "protected"), (bytes{'o', 'l', 'd'}));
    expect_only({"protected"});
}

// Run as root, the replaced file of another user keeps its owner, group and
// mode, and a hard link to it still shares its contents.
TEST_P(QuveloraOutput, ReplacedFileKeepsOwnerModeAndHardLinks) {
    write_bytes(dir() / "theirs", bytes(5000, 'x'));
    ::chmod((dir() / "theirs").c_str(), 0644);
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (nobody != nullptr) {
        ASSERT_EQ(::chown((dir() / "theirs").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat((dir() / "theirs").c_str(), &before), 0);
    fs::create_hard_link(dir() / "theirs", dir() / "link");

    const auto r = run((dir() / "theirs").string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir() / "theirs"), expected());
    EXPECT_EQ(read_bytes(dir() / "link"), expected());
    struct stat after {};
    ASSERT_EQ(::stat((dir() / "theirs").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, replaced_mode(0644));

    // Without other links the file is replaced, with the same owner and mode.
    fs::remove(dir() / "link");
    write_bytes(dir() / "theirs", bytes(3, 'y'));
    const auto again = run((dir() / "theirs").string());
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_bytes(dir() / "theirs"), expected());
    ASSERT_EQ(::stat((dir() / "theirs").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, replaced_mode(0644));
    expect_only({"theirs"});
}

// Device nodes are written, never replaced: a private null device takes the
// output, and a private full device says why it could not. As root they are
// made with mknod beside the test; otherwise the system's /dev/null, which
// the user cannot replace anyway, stands in for the first.
TEST_P(QuveloraOutput, DeviceNodesAreWrittenNotReplaced) {
    const bool root = ::geteuid() == 0;
    const fs::path null_dev = root ? dir() / "null" : fs::path("/dev/null");
    if (root) {
        ASSERT_EQ(::mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(::mknod((dir() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    }
    auto r = run(null_dev.string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, expected_err());
    struct stat st {};
    ASSERT_EQ(::stat(null_dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    if (!root) return;
    r = run((dir() / "full").string());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    ASSERT_EQ(::stat((dir() / "full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 7));
    expect_only({"null", "full"});
}

// A FIFO's reader gets the output, and the FIFO stays.
TEST_P(QuveloraOutput, FifoReaderGetsTheOutput) {
    const fs::path fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
        // Non-blocking, so that a command that never opens the FIFO fails
        // the test instead of hanging it.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return;
        got = read_all(fd, std::chrono::seconds(5));
        ::close(fd);
    });
    process_options options;
    options.timeout = std::chrono::seconds(10);
    const auto r =
        run_process(QUVELORA_CLI_PATH, command_args(usual_input(), fifo.string()), options);
    reader.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(bytes(got.begin(), got.end()), expected());
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    expect_only({"fifo"});
}

class QuveloraProcess : public QuveloraOutput {};

// A signal while the job runs removes the temporary file (which holds
// plaintext when decrypting) and ends the command with 128 + the signal
// after one line; the file it would have replaced stays as it was. The
// input is a FIFO the test keeps open, so the job is still running.
TEST_P(QuveloraProcess, SignalsRemoveTheTemporaryFile) {
#if defined(QV_SIGNALS_DEFERRED)
    GTEST_SKIP() << "ThreadSanitizer defers signals while the command waits for input";
#endif
    const struct {
        int number;
        const char* name;
    } signals[] = {{SIGINT, "SIGINT"},
                   {SIGTERM, "SIGTERM"},
                   {SIGHUP, "SIGHUP"},
                   {SIGXFSZ, "SIGXFSZ"},
                   {SIGPIPE, "SIGPIPE"}};
    const fs::path fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_bytes(dir() / "out", bytes{'o', 'l', 'd'});
    for (const auto& s : signals) {
        SCOPED_TRACE(s.name);
        const started p = start(command_args(fifo.string(), (dir() / "out").string()), -1, -1);
        ASSERT_GT(p.pid, 0);
        // The job has its temporary file once it opens the FIFO; a chunk of
        // input keeps it busy without ending it.
        const int w = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        const bytes some(GetParam() == command::keyblob ? 8 : 1u << 20, '0');
        ASSERT_EQ(::write(w, some.data(), some.size()), static_cast<ssize_t>(some.size()));
        // Named or unnamed (O_TMPFILE), the temporary file is open.
        for (int i = 0; i < 500 && !holds_file_in(p.pid, dir(), {"out", "fifo"}); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(holds_file_in(p.pid, dir(), {"out", "fifo"}))
            << "no temporary file while the job runs";
        ::kill(p.pid, s.number);
        std::string err;
        const int code = finish(p, err);
        ::close(w);
        EXPECT_EQ(code, 128 + s.number) << err;
        EXPECT_EQ(err, std::string("quvelora ") + name_of(GetParam()) + ": error: stopped by " +
                           s.name + "\n");
        EXPECT_EQ(read_bytes(dir() / "out"), (bytes{'o', 'l', 'd'}));
        expect_only({"fifo", "out"});
    }
}

// A closed pipe on standard output is a write error like any other: exit
// code 2 and one line, not death by SIGPIPE.
TEST_P(QuveloraProcess, ClosedPipeOnStandardOutputIsAWriteError) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);
    const started p = start(command_args(usual_input(), "-"), -1, out[1]);
    ::close(out[1]);
    std::string err;
    EXPECT_EQ(finish(p, err), 2) << err;
    EXPECT_NE(err.find("standard output: Broken pipe"), std::string::npos) << err;
    EXPECT_EQ(count_lines(err), 1) << err;
}

// open_terminal opens a pseudo-terminal: `master` is the test's end, `slave`
// the terminal that the command gets.
void open_terminal(int& master, int& slave) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
}

// Binary output to a terminal is refused, as keyblob always did.
TEST_P(QuveloraProcess, TerminalAsStandardOutputIsRefused) {
    int master = -1, slave = -1;
    ASSERT_NO_FATAL_FAILURE(open_terminal(master, slave));
    const started p = start(command_args(usual_input(), "-"), -1, slave);
    ::close(slave);
    std::string err;
    EXPECT_EQ(finish(p, err), 2) << err;
    EXPECT_NE(err.find("terminal"), std::string::npos) << err;
    EXPECT_EQ(count_lines(err), 1) << err;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char c;
    EXPECT_LE(::read(master, &c, 1), 0) << "something reached the terminal";
    ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Commands, QuveloraProcess, ::testing::ValuesIn(kCommands), param_name);

class QuveloraProgress : public QuveloraProcess {};

// An input that grows while it is read keeps its count moving, and the bar
// never passes 100 %. The output is a FIFO that the test reads only
// once the input has grown: until then the command waits on its first
// chunk, after it has taken the input's size. One thread, since a pool reads
// several chunks ahead and would take all of the first half before it grows.
TEST_P(QuveloraProgress, ProgressOfAGrowingInputNeverPassesOneHundredPercent) {
    const bytes half(6u << 20, 0x33);
    write_bytes(dir() / "growing", half);
    const fs::path fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int master = -1, slave = -1;
    ASSERT_NO_FATAL_FAILURE(open_terminal(master, slave));
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const started p =
        start(command_args((dir() / "growing").string(), fifo.string()) + args{"--threads", "1"},
              -1, -1, nullptr, slave);
    ::close(slave);
    std::string bar;
    std::thread terminal([&] {
        char buf[4096];
        // The read ends with EIO once the command has closed its end.
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) bar.append(buf, buf + n);
    });
    // The limits only keep a stuck command from hanging the test: a
    // sanitized command on a busy machine takes many seconds for the 12 MiB.
    pollfd first{reader, POLLIN, 0};
    EXPECT_EQ(::poll(&first, 1, 60000), 1) << "no output came";
    std::ofstream(dir() / "growing", std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(half.data()),
               static_cast<std::streamsize>(half.size()));
    const std::string out = read_all(reader, std::chrono::seconds(120));
    ::close(reader);
    std::string err;
    EXPECT_EQ(finish(p, err), 0) << err;
    terminal.join();
    ::close(master);
    EXPECT_EQ(out.size(), 2 * half.size() + 16);
    // Past its first size the bar keeps counting, without a percentage.
    EXPECT_NE(bar.find("\r12 MiB "), std::string::npos) << bar;
    for (std::size_t at = bar.find('%'); at != std::string::npos; at = bar.find('%', at + 1)) {
        std::size_t from = at;
        while (from > 0 && bar[from - 1] >= '0' && bar[from - 1] <= '9') --from;
        ASSERT_LE(std::stoi(bar.substr(from, at - from)), 100) << bar;
    }
}

INSTANTIATE_TEST_SUITE_P(Encrypt, QuveloraProgress, ::testing::Values(command::encrypt),
                         param_name);

#endif

}  // namespace
}  // namespace qvtest
