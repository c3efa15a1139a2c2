#include "common/signal_cleanup.h"

#include <csignal>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quvelora::tools {
namespace {

// What the handler uses, filled before it can run: it may only call
// async-signal-safe functions, so the strings are ready-made.
char program_name[256];
char cleanup_path[4096];
volatile std::sig_atomic_t cleanup_fd = -1;
volatile std::sig_atomic_t cleanup_armed = 0;
volatile std::sig_atomic_t line_open = 0;
char partly_name[4096];
volatile std::sig_atomic_t partly_armed = 0;

std::size_t length(const char* text) {
    std::size_t len = 0;
    while (text[len] != '\0') ++len;
    return len;
}

}  // namespace

void register_cleanup_file(const char* path, int fd) {
    cleanup_armed = 0;
    std::strncpy(cleanup_path, path, sizeof cleanup_path - 1);
    cleanup_fd = fd;
    cleanup_armed = 1;
}

void unregister_cleanup_file() {
    cleanup_armed = 0;
    cleanup_fd = -1;
}

void set_partly_written_file(const char* name) {
    partly_armed = 0;
    if (name == nullptr) return;
    std::strncpy(partly_name, name, sizeof partly_name - 1);
    partly_armed = 1;
}

void set_open_line(bool open) {
    line_open = open ? 1 : 0;
}

#if defined(_WIN32)
namespace {

// Windows runs the console handler on a thread of its own while the others
// go on: the lock keeps it out while an output is put in place. It needs no
// set-up, so files may hold it in a tool that installs no handler.
SRWLOCK commit_lock = SRWLOCK_INIT;

void say(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length(text)), &written,
              nullptr);
}

// say_stopped prints the one line of a command stopped by `name`, after
// ending a line that a progress bar left open.
void say_stopped(const char* name) {
    if (line_open) say("\r\n");
    say(program_name);
    say(": error: stopped by ");
    say(name);
    if (partly_armed) {
        say("; ");
        say(partly_name);
        say(" is partly written");
    }
    say("\r\n");
}

BOOL WINAPI on_console_event(DWORD event) {
    AcquireSRWLockExclusive(&commit_lock);
    if (!clean_up_for_console_event(event)) {
        ReleaseSRWLockExclusive(&commit_lock);
        return FALSE;
    }
    // What cmd.exe shows as ^C: the caller sees the interrupt.
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

}  // namespace

bool clean_up_for_console_event(unsigned long event) {
    const char* name = nullptr;
    switch (event) {
        case CTRL_C_EVENT:
            name = "Ctrl-C";
            break;
        case CTRL_BREAK_EVENT:
            name = "Ctrl-Break";
            break;
        case CTRL_CLOSE_EVENT:
            name = "closing the console";
            break;
        case CTRL_LOGOFF_EVENT:
            name = "logging off";
            break;
        case CTRL_SHUTDOWN_EVENT:
            name = "shutting down";
            break;
        default:
            return false;
    }
    if (cleanup_armed) {
        // An open file cannot be removed, and the writer's descriptor is
        // still open on the main thread.
        if (cleanup_fd >= 0) _close(cleanup_fd);
        DeleteFileA(cleanup_path);
        cleanup_armed = 0;
        cleanup_fd = -1;
    }
    say_stopped(name);
    return true;
}

void install_signal_cleanup(const char* program) {
    std::strncpy(program_name, program, sizeof program_name - 1);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void block_cleanup_signals() {
    AcquireSRWLockExclusive(&commit_lock);
}

void unblock_cleanup_signals() {
    ReleaseSRWLockExclusive(&commit_lock);
}
#else
namespace {

struct named_signal {
    int number;
    const char* name;
};
// Every signal whose default ends the process and that another process, a
// timer or a limit sends, as `sort` cleans up for; not SIGPROF, which a
// profiler takes.
constexpr named_signal kSignals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGPIPE, "SIGPIPE"},
};

void say(const char* text) {
    std::size_t len = length(text);
    while (len > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, len);
        if (n <= 0) return;
        text += n;
        len -= static_cast<std::size_t>(n);
    }
}

void say_stopped(const char* name) {
    if (line_open) say("\n");
    say(program_name);
    say(": error: stopped by ");
    say(name);
    if (partly_armed) {
        say("; ");
        say(partly_name);
        say(" is partly written");
    }
    say("\n");
}

void on_signal(int number, siginfo_t* info, void*) {
    // Writing to a pipe nobody reads raises SIGPIPE in the writer, and
    // writing past the file-size limit SIGXFSZ; the write then fails with
    // EPIPE or EFBIG, an error like any other.
    if ((number == SIGPIPE || number == SIGXFSZ) && info != nullptr && info->si_code == SI_USER &&
        info->si_pid == ::getpid())
        return;
    if (cleanup_armed) ::unlink(cleanup_path);
    cleanup_armed = 0;
    const char* name = "a signal";
    for (const named_signal& s : kSignals)
        if (s.number == number) name = s.name;
    say_stopped(name);
    // Die by the signal itself, as the caller expects of an interrupted
    // command. SIGQUIT, SIGXCPU and SIGXFSZ would dump core, and a core
    // file holds the key blob and the data.
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(number, &fallback, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, number);
    ::raise(number);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    // Only reached if the signal could not end the process.
    ::_exit(128 + number);
}

sigset_t cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const named_signal& s : kSignals) sigaddset(&set, s.number);
    return set;
}

}  // namespace

void install_signal_cleanup(const char* program) {
    std::strncpy(program_name, program, sizeof program_name - 1);
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_mask = cleanup_set();
    for (const named_signal& s : kSignals) {
        struct sigaction before {};
        // Ignored stays ignored, and a handler of someone else's (a
        // sanitizer's, a debugger's) stays theirs.
        if (::sigaction(s.number, nullptr, &before) != 0 || before.sa_handler != SIG_DFL) continue;
        ::sigaction(s.number, &action, nullptr);
    }
}

void block_cleanup_signals() {
    const sigset_t set = cleanup_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_cleanup_signals() {
    const sigset_t set = cleanup_set();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
#endif

}  // namespace quvelora::tools
