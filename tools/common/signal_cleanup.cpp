#include "common/signal_cleanup.h"

#include <csignal>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace quvelora::tools {

#if defined(_WIN32)
void install_signal_cleanup(const char*) {}
void register_cleanup_file(const char*) {}
void unregister_cleanup_file() {}
void block_cleanup_signals() {}
void unblock_cleanup_signals() {}
#else
namespace {

// What the handler uses, filled before it can run: it may only call
// async-signal-safe functions, so the strings are ready-made.
char program_name[256];
char cleanup_path[4096];
volatile std::sig_atomic_t cleanup_armed = 0;

struct named_signal {
    int number;
    const char* name;
};
constexpr named_signal kSignals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
    {SIGXFSZ, "SIGXFSZ"}, {SIGPIPE, "SIGPIPE"},
};

void say(const char* text) {
    std::size_t len = 0;
    while (text[len] != '\0') ++len;
    while (len > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, len);
        if (n <= 0) return;
        text += n;
        len -= static_cast<std::size_t>(n);
    }
}

void on_signal(int number, siginfo_t* info, void*) {
    // Writing to a pipe nobody reads raises SIGPIPE in the writer, which is
    // then told EPIPE: that is a write error like any other.
    if (number == SIGPIPE && info != nullptr && info->si_pid == ::getpid()) return;
    if (cleanup_armed) ::unlink(cleanup_path);
    const char* name = "a signal";
    for (const named_signal& s : kSignals)
        if (s.number == number) name = s.name;
    say(program_name);
    say(": error: stopped by ");
    say(name);
    say("\n");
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
    for (const named_signal& s : kSignals) sigaction(s.number, &action, nullptr);
}

void register_cleanup_file(const char* path) {
    cleanup_armed = 0;
    std::strncpy(cleanup_path, path, sizeof cleanup_path - 1);
    cleanup_armed = 1;
}

void unregister_cleanup_file() {
    cleanup_armed = 0;
}

void block_cleanup_signals() {
    const sigset_t set = cleanup_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void unblock_cleanup_signals() {
    const sigset_t set = cleanup_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}
#endif

}  // namespace quvelora::tools
