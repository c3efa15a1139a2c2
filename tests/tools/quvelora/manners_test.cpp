// The quvelora command among other processes, as a shell runs it: signals
// sent to its process group (ignored ones stay ignored, the others end it by
// the signal itself, on a line of its own after a progress bar), closed
// standard streams, a terminal by another name, a file-size limit, the
// progress bar on a terminal of a given width, options in their "--opt=value"
// form and the messages for the wrong ones, and the default thread count
// under a CPU affinity. Each case starts the command itself, since the
// process helper cannot close a stream, give a terminal or set a limit.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_fixture.h"
#include "support/open_files.h"
#include "support/sanitizers.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using args = arguments;
using namespace std::chrono_literals;

const std::string kIv = "000102030405060708090a0b0c0d0e0f";

// child is how one run of a program starts: its arguments, its standard
// streams (a descriptor to use, kClosed, or /dev/null), and what the child
// sets up before it runs the program.
constexpr int kClosed = -2;
struct child {
    std::vector<std::string> argv;  // the program first
    int in = -1, out = -1, err = -1;
    std::vector<int> ignored;  // signals ignored, as nohup and `&` leave them
    bool own_group = true;     // false for a setup that makes a session
    std::function<void()> setup;
};

struct running {
    pid_t pid = -1;  // also its process group
    int err = -1;    // the read end of its standard error, unless child.err
};

// start forks and runs `c` in a process group of its own, so that a signal
// can go to the group as a terminal or a shell sends it.
running start(const child& c) {
    std::vector<std::string> argv = c.argv;
    std::vector<char*> ptrs;
    for (std::string& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    int err[2] = {-1, -1};
    if (c.err == -1 && ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (c.own_group) ::setpgid(0, 0);
        // The test ignores SIGPIPE; the program gets every default back
        // except those the case ignores.
        for (int s = 1; s < 32; ++s) ::signal(s, SIG_DFL);
        for (int s : c.ignored) ::signal(s, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null_fd = ::open("/dev/null", O_RDWR);
        const int wanted[3] = {c.in, c.out, c.err == -1 ? err[1] : c.err};
        int copies[3];
        for (int fd = 0; fd < 3; ++fd)
            copies[fd] = wanted[fd] >= 0 ? ::fcntl(wanted[fd], F_DUPFD_CLOEXEC, 10) : -1;
        for (int fd = 0; fd < 3; ++fd) {
            if (wanted[fd] == kClosed)
                ::close(fd);
            else
                ::dup2(copies[fd] >= 0 ? copies[fd] : null_fd, fd);
        }
        if (c.setup) c.setup();
        ::execv(ptrs[0], ptrs.data());
        ::_exit(127);
    }
    if (err[1] >= 0) ::close(err[1]);
    return {pid, err[0]};
}

// read_some appends what `fd` has to `got` for up to `limit`, until its
// writer closes it or `enough` says so.
void read_some(int fd, std::string& got, std::chrono::milliseconds limit,
               const std::function<bool(const std::string&)>& enough = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
        if (enough && enough(got)) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        got.append(buf, buf + n);
    }
}

// wait_for waits up to `limit` for `r` and returns its wait status; a
// program still running then is stuck and is killed with its group (status
// of SIGKILL), which fails the case instead of hanging it.
int wait_for(const running& r, std::chrono::milliseconds limit) {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (::waitpid(r.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(-r.pid, SIGKILL);
            ::waitpid(r.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    return status;
}

// finish reads `r`'s standard error to its end and waits for it.
int finish(const running& r, std::string& err, std::chrono::milliseconds limit = 20s) {
    if (r.err >= 0) {
        read_some(r.err, err, limit);
        ::close(r.err);
    }
    return wait_for(r, limit);
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

class QuveloraManners : public cipher_fixture {
  protected:
    QuveloraManners() : cipher_fixture(QUVELORA_CLI_PATH, QUVELORA_TEST_TMPDIR, kIv) {}

    static void SetUpTestSuite() {
        // A command that dies early must fail the case, not kill the test
        // with a write to its FIFO.
        ::signal(SIGPIPE, SIG_IGN);
        write_key_sets(QUVELORA_TEST_TMPDIR, 20261225);
    }

    // command is the full argument list of an ECB encryption with `more`.
    std::vector<std::string> command(const args& more) const {
        args a = {QUVELORA_CLI_PATH};
        return a + cipher_args(direction::encrypt, cipher_mode::ecb, padding::pkcs7, keys_[0]) +
               more;
    }

    // fifo makes the FIFO "in" in the test's directory, for an input that
    // keeps the command waiting until the test writes or closes it.
    fs::path fifo() const {
        const fs::path p = path("in");
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return p;
    }

    // wait_for_temp waits until a process of the group `group` holds an
    // output file beside "out" open (the unnamed temporary file, or a named
    // one where the file system has none), the sign that the command got
    // past its checks and is at work.
    bool wait_for_temp(pid_t group) const {
        const std::set<std::string> inputs_and_target = {"in", "out"};
        for (int i = 0; i < 5000; ++i) {
            for (pid_t pid : members_of(group))
                if (qvtest::holds_file_in(pid, dir(), inputs_and_target)) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // members_of lists the processes of process group `group`, from /proc.
    static std::vector<pid_t> members_of(pid_t group) {
        std::vector<pid_t> members;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid pgrp ...; comm may hold spaces and ')'.
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            long ppid = 0, pgrp = 0;
            if (rest >> state >> ppid >> pgrp && pgrp == group)
                members.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return members;
    }
};

// A signal that was ignored when the command started (nohup, a background
// job of a script) stays ignored: the command finishes its job and writes
// the whole output, as openssl enc does.
TEST_F(QuveloraManners, IgnoredSignalsStayIgnored) {
#if defined(QV_SIGNALS_DEFERRED)
    GTEST_SKIP() << "ThreadSanitizer defers signals while the command waits for input";
#endif
    std::mt19937_64 rng(1);
    const bytes plain = random_bytes(rng, 100000);
    for (int signal_number : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(strsignal(signal_number));
        fs::remove(path("in"));
        fs::remove(path("out"));
        const fs::path in = fifo();
        child c;
        c.argv = command({"--in", in.string(), "--out", path("out").string()});
        c.ignored = {signal_number};
        const running r = start(c);
        const int w = ::open(in.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::write(w, plain.data(), 50000), 50000);
        ASSERT_TRUE(wait_for_temp(r.pid));
        ::kill(-r.pid, signal_number);
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(::write(w, plain.data() + 50000, 50000), 50000);
        ::close(w);
        std::string err;
        const int status = finish(r, err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(read_bytes(path("out")),
                  expected_cipher(cipher_mode::ecb, padding::pkcs7, keys_[0], plain));
    }
}

// A signal sent to the command's process group ends it by that very signal
// after the clean-up, so that its caller sees the death by the signal (and
// a shell loop stops, below): never a plain exit code of 128 + n. What it
// was writing is gone and the old output stays.
TEST_F(QuveloraManners, SignalsEndTheCommandByTheSignal) {
#if defined(QV_SIGNALS_DEFERRED)
    GTEST_SKIP() << "ThreadSanitizer defers signals while the command waits for input";
#endif
    const struct {
        int number;
        const char* name;
    } signals[] = {{SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
                   {SIGPIPE, "SIGPIPE"},     {SIGXFSZ, "SIGXFSZ"}, {SIGQUIT, "SIGQUIT"},
                   {SIGALRM, "SIGALRM"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
                   {SIGVTALRM, "SIGVTALRM"}, {SIGXCPU, "SIGXCPU"}};
    const fs::path in = fifo();
    write_bytes(path("out"), bytes{'o', 'l', 'd'});
    for (const auto& s : signals) {
        SCOPED_TRACE(s.name);
        child c;
        c.argv = command({"--in", in.string(), "--out", path("out").string()});
        const running r = start(c);
        const int w = ::open(in.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        const bytes some(1u << 16, 'x');
        ASSERT_EQ(::write(w, some.data(), some.size()), static_cast<ssize_t>(some.size()));
        ASSERT_TRUE(wait_for_temp(r.pid));
        ::kill(-r.pid, s.number);
        std::string err;
        const int status = finish(r, err);
        ::close(w);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.number) << describe(status);
        // A core file would hold the key blob and the data.
        EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << describe(status);
        EXPECT_EQ(err, std::string("quvelora encrypt: error: stopped by ") + s.name + "\n");
        EXPECT_EQ(read_bytes(path("out")), (bytes{'o', 'l', 'd'}));
        EXPECT_EQ(listing(dir()), (std::set<std::string>{"in", "out"}));
    }
}

// Ctrl-C in a shell loop stops the loop, as it does with openssl: bash goes
// on with the next round when the command merely exits with 130.
TEST_F(QuveloraManners, InterruptStopsAShellLoop) {
#if defined(QV_SIGNALS_DEFERRED)
    GTEST_SKIP() << "ThreadSanitizer defers signals while the command waits for input";
#endif
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
    const fs::path in = fifo();
    std::string loop = "for i in 1 2 3; do";
    for (const std::string& a : command({"--in", in.string(), "--out", path("out").string()}))
        loop += " '" + a + "'";
    loop += "; echo round $i done; done";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    child c;
    c.argv = {"/bin/bash", "-c", loop};
    c.out = out[1];
    const running r = start(c);
    ::close(out[1]);
    // The test keeps the FIFO open for writing, so every round waits on it.
    const int w = ::open(in.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_TRUE(wait_for_temp(r.pid));
    ::kill(-r.pid, SIGINT);
    std::string said;
    read_some(out[0], said, 3s);
    std::string err;
    const int status = finish(r, err, 3s);
    ::close(w);
    ::close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << describe(status);
    EXPECT_EQ(said, "");
    EXPECT_EQ(err, "quvelora encrypt: error: stopped by SIGINT\n");
}

// pty is a pseudo-terminal of `columns` columns whose other end the test
// reads.
struct pty {
    explicit pty(unsigned short columns) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        name = ::ptsname(master);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ::ioctl(master, TIOCSWINSZ, &size);
        slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    }
    ~pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    pty(const pty&) = delete;
    pty& operator=(const pty&) = delete;

    int master = -1, slave = -1;
    std::string name;
};

// longest_line is the longest stretch of `screen` between line ends and
// carriage returns: what one line of a terminal shows.
std::size_t longest_line(const std::string& screen) {
    std::size_t longest = 0, current = 0;
    for (char ch : screen) {
        current = ch == '\r' || ch == '\n' ? 0 : current + 1;
        longest = std::max(longest, current);
    }
    return longest;
}

// On a terminal the progress bar fits its width (never wrapping), and
// --no-progress turns it off; either way an interrupt's message starts a
// line of its own instead of being glued onto the bar. The input is a file
// of known size, so that the bar has its marks, and the test stops reading
// the output after two chunks, so that the job waits with its bar drawn.
TEST_F(QuveloraManners, ProgressBarFitsTheTerminalAndGivesWayToMessages) {
#if defined(QV_SIGNALS_DEFERRED)
    GTEST_SKIP() << "ThreadSanitizer defers signals while the command waits for its output";
#endif
    const struct {
        unsigned short columns;
        bool progress;
    } cases[] = {{50, true}, {120, true}, {30, true}, {80, false}};
    write_bytes(path("plain"), bytes(8u << 20, 'p'));  // past the 4 MiB of a bar
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(t.columns) + (t.progress ? " columns" : " columns, no bar"));
        pty terminal(t.columns);
        ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        child c;
        args more = {"--in", path("plain").string(), "--threads", "1"};
        if (!t.progress) more.push_back("--no-progress");
        c.argv = command(more);
        c.out = out[1];
        c.err = terminal.slave;
        const running r = start(c);
        ::close(out[1]);
        std::string taken;
        read_some(out[0], taken, 5s,
                  [](const std::string& got) { return got.size() >= (2u << 20); });
        std::string screen;
        read_some(terminal.master, screen, t.progress ? 5s : 300ms,
                  [](const std::string& got) { return got.find("MiB/s") != std::string::npos; });
        ::kill(-r.pid, SIGINT);
        const int status = wait_for(r, 10s);
        read_some(terminal.master, screen, 1s, [](const std::string& got) {
            return got.find("SIGINT\r\n") != std::string::npos;
        });
        ::close(out[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << describe(status);
        EXPECT_EQ(screen.find("MiB/s") != std::string::npos, t.progress) << screen;
        const std::string message = "quvelora encrypt: error: stopped by SIGINT";
        const std::size_t at = screen.find(message);
        ASSERT_NE(at, std::string::npos) << screen;
        EXPECT_TRUE(at == 0 || screen[at - 1] == '\n') << screen;
        EXPECT_LT(longest_line(screen.substr(0, at)), t.columns) << screen;
    }
}

// A closed standard input or output is never reused for a file the command
// opens (a temporary file read back as the input), and using it is an error
// that names it; an output the user named is then left alone. A closed
// standard error does not stop a job that has nothing to say.
TEST_F(QuveloraManners, ClosedStandardStreamsAreErrors) {
    std::mt19937_64 rng(2);
    const bytes plain = random_bytes(rng, 1000);
    write_bytes(path("plain"), plain);
    const bytes cipher = expected_cipher(cipher_mode::ecb, padding::pkcs7, keys_[0], plain);
    const args keyblob = {QUVELORA_CLI_PATH,       "keyblob",     "--encodings",
                          path("absent").string(), "--direction", "encrypt"};
    const struct {
        int closed;
        std::vector<std::string> argv;
        const char* message;  // null: the job succeeds
    } cases[] = {
        {0, command({"--out", path("out").string()}), "standard input: Bad file descriptor"},
        {0, command({"--in", "-", "--out", path("out").string()}),
         "standard input: Bad file descriptor"},
        {1, command({"--in", path("plain").string()}), "standard output: Bad file descriptor"},
        {2, command({"--in", path("plain").string(), "--out", path("out").string()}), nullptr},
        {0, keyblob + args{"--key-file", "-", "--out", path("out").string()},
         "standard input: Bad file descriptor"},
        {1, keyblob + args{"--key", "000102030405060708090a0b0c0d0e0f"},
         "standard output: Bad file descriptor"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE("fd " + std::to_string(t.closed) + " closed, " + t.argv[1]);
        write_bytes(path("out"), bytes{'o', 'l', 'd'});
        child c;
        c.argv = t.argv;
        int* streams[3] = {&c.in, &c.out, &c.err};
        *streams[t.closed] = kClosed;
        const running r = start(c);
        std::string err;
        const int status = finish(r, err);
        if (t.message == nullptr) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
            EXPECT_EQ(read_bytes(path("out")), cipher);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << describe(status);
            EXPECT_EQ(err, "quvelora " + t.argv[1] + ": error: " + t.message + "\n");
            EXPECT_EQ(read_bytes(path("out")), (bytes{'o', 'l', 'd'}));
        }
        EXPECT_EQ(listing(dir()), (std::set<std::string>{"plain", "out"}));
    }
}

// A terminal named as --out (/dev/tty, the terminal's own device) is refused
// as standard output on a terminal is: binary output would garble it, and a
// key blob must not show. keyblob settles its output before it reads the
// key-encoding file, so none is needed here.
TEST_F(QuveloraManners, TerminalByNameIsRefused) {
    write_bytes(path("plain"), bytes(100, 'a'));
    pty terminal(80);
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
    for (const std::string& out : {terminal.name, std::string("/dev/tty")}) {
        const struct {
            std::vector<std::string> argv;
            std::string err;
        } cases[] = {
            {command({"--in", path("plain").string(), "--out", out}),
             "quvelora encrypt: error: " + out +
                 ": refusing to write binary output to a terminal; use --out FILE or a "
                 "redirection\n"},
            {{QUVELORA_CLI_PATH, "keyblob", "--encodings", path("absent").string(), "--direction",
              "encrypt", "--key-file", "-", "--out", out},
             "quvelora keyblob: error: " + out +
                 ": refusing to write a binary key blob to a terminal; use --out FILE\n"},
        };
        for (const auto& t : cases) {
            SCOPED_TRACE(out + " " + t.argv[1]);
            child c;
            c.argv = t.argv;
            const std::string slave = terminal.name;
            // A session of its own whose controlling terminal is the pty, so
            // that /dev/tty is that terminal.
            c.own_group = false;
            c.setup = [slave] {
                ::setsid();
                const int fd = ::open(slave.c_str(), O_RDWR);
                if (fd >= 0) ::ioctl(fd, TIOCSCTTY, 0);
            };
            const running r = start(c);
            std::string err;
            const int status = finish(r, err);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << describe(status);
            EXPECT_EQ(err, t.err);
            std::string shown;
            read_some(terminal.master, shown, 100ms);
            EXPECT_EQ(shown, "");
        }
    }
}

// A file-size limit (ulimit -f) is a write error with the system's text,
// not a death by SIGXFSZ, and it leaves no file behind.
TEST_F(QuveloraManners, FileSizeLimitSaysFileTooLarge) {
    write_bytes(path("plain"), bytes(1u << 20, 'a'));
    child c;
    c.argv = command({"--in", path("plain").string(), "--out", path("out").string()});
    c.setup = [] {
        const rlimit limit = {64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const running r = start(c);
    std::string err;
    const int status = finish(r, err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << describe(status);
    EXPECT_NE(err.find(": File too large"), std::string::npos) << err;
    EXPECT_EQ(count_lines(err), 1) << err;
    EXPECT_EQ(listing(dir()), (std::set<std::string>{"plain"}));
}

// Options take their values after '=' too; wrong command lines name what is
// wrong: an unknown option by its name (openssl's -in style with a hint),
// the required options that are missing, an empty --library, a value given
// to an option that takes none.
TEST_F(QuveloraManners, OptionsAndTheirMessages) {
    std::mt19937_64 rng(3);
    const bytes plain = random_bytes(rng, 5000);
    write_bytes(path("plain"), plain);
    const std::string blob = "--blob=" + keys_[0].enc_blob;
    const std::string in = "--in=" + path("plain").string();
    const std::string out = "--out=" + path("out").string();
    const struct {
        args a;
        const char* message;  // null: the job succeeds
    } cases[] = {
        {{"encrypt", "--mode=ecb", blob, in, out, "--threads=2"}, nullptr},
        {{"encrypt", "--mode=ecb", blob, in, out, "--padding=pkcs7", "--no-progress"}, nullptr},
        {{"encrypt", "--mode", "ecb", blob, "-in", "x"},
         "unknown option '-in' (did you mean --in?)"},
        {{"encrypt", "--mode", "ecb", blob, "-k"}, "unknown option '-k' (see --help)"},
        {{"encrypt"}, "--mode ecb|cbc and --blob FILE are required"},
        {{"encrypt", blob, in}, "--mode ecb|cbc is required"},
        {{"decrypt", "--mode", "ecb"}, "--blob FILE is required"},
        {{"encrypt", "--mode", "ecb", "--blob", keys_[0].enc_blob, "--in", path("plain").string(),
          "--out", path("out").string(), "--library", ""},
         "--library needs a file name"},
        {{"encrypt", "--mode=ecb", blob, in, out, "--library="}, "--library needs a file name"},
        {{"check", "--blob", keys_[0].enc_blob, "--direction", "encrypt", "--check-value", "000000",
          "--library="},
         "--library needs a file name"},
        {{"encrypt", "--mode=ecb", blob, in, out, "--no-progress=yes"},
         "--no-progress takes no value"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::PrintToString(t.a));
        fs::remove(path("out"));
        const auto r = run(t.a);
        if (t.message == nullptr) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_bytes(path("out")),
                      expected_cipher(cipher_mode::ecb, padding::pkcs7, keys_[0], plain));
        } else {
            EXPECT_EQ(r.exit_code, 2) << r.err;
            EXPECT_EQ(r.err, "quvelora " + t.a[0] + ": error: " + t.message + "\n");
            EXPECT_FALSE(fs::exists(path("out")));
        }
    }
}

// The default thread count follows the CPUs the process may run on (taskset,
// a container's cpuset), not every CPU of the machine, and any count stays
// within the documented bound of buffers: 126 threads of 1 MiB chunks.
TEST_F(QuveloraManners, DefaultThreadsFollowTheAffinity) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "this process may run on one CPU only";
    write_bytes(path("plain"), bytes(100, 'a'));
    const struct {
        args more;
        bool pinned;
        const char* says;
    } cases[] = {
        {{}, true, ": 2 threads, 1048576-byte chunks"},
        {{"--threads", "5"}, true, ": 5 threads, 1048576-byte chunks"},
        {{"--threads", "256"}, false, ": 126 threads, 1048576-byte chunks"},
        {{"--threads", "256", "--chunk-size", "4096"}, false, ": 256 threads, 4096-byte chunks"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::PrintToString(t.more));
        child c;
        c.argv = command(
            args{"--in", path("plain").string(), "--out", path("out").string(), "--verbose"} +
            t.more);
        if (t.pinned) c.setup = [two] { ::sched_setaffinity(0, sizeof two, &two); };
        const running r = start(c);
        std::string err;
        const int status = finish(r, err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status) << err;
        EXPECT_NE(err.find(std::string("quvelora encrypt") + t.says), std::string::npos) << err;
        EXPECT_EQ(count_lines(err), 1) << err;
    }
}

}  // namespace
}  // namespace qvtest
#endif
