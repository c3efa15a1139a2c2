// run_process on posix_spawn (Linux) and CreateProcessW (Windows). Both feed
// standard input and drain both output pipes at the same time: a program
// that writes more than a pipe holds before it has read all of its input
// would otherwise wait for the test while the test waits for it.
#include "subprocess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>

#include <mutex>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace qvtest {

// arguments is an alias of a std::vector, so argument-dependent lookup does not search qvtest for
// this operator; code outside the namespace has to bring it in by name.
arguments operator+(arguments a, const arguments& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The pairs are applied in order, so a later name can also match text that an earlier value put
// in. A name must not be empty: it would be found at every position and the inner loop would not
// end.
arguments with_values(arguments a, const std::vector<std::pair<std::string, std::string>>& values) {
    for (std::string& arg : a) {
        for (const auto& [name, value] : values) {
            // The search goes on behind the inserted value, so a value that contains its own name
            // is not expanded again: X replaced by XX gives XX and stops.
            for (auto at = arg.find(name); at != std::string::npos;
                 at = arg.find(name, at + value.size()))
                arg.replace(at, name.size(), value);
        }
    }
    return a;
}

std::string windows_command_line(const arguments& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        // An empty argument still adds two quotes, so the line is empty only before the first
        // argument.
        if (!line.empty()) line += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        // Counts a run of backslashes that is held back until the next character shows how to
        // write it. One backslash before a quote comes out as three (2 * 1 + 1) and the quote;
        // before a letter it stays one.
        std::size_t backslashes = 0;
        for (char ch : arg) {
            if (ch == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count as escapes only when a quote follows them.
            line.append(ch == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            line += ch;
        }
        // The closing quote comes next, so a run at the end of the argument is doubled, or it
        // would escape that quote.
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

#if defined(_WIN32)

namespace {

// The first call only measures and the second one fills. Text that is not valid UTF-8 measures 0
// and gives an empty string; empty text returns early because the API rejects a length of 0.
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
    return wide;
}

// u8string gives UTF-8 whatever the system's code page is, which is the encoding widen expects.
std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// environment_block is the test's environment with `extra` added, in the
// form CreateProcessW takes. Names are compared without case, as Windows does.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::wstring block;
    wchar_t* const inherited = GetEnvironmentStringsW();
    // The block is a row of null-terminated strings closed by an empty one, which ends the walk.
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Entries such as "=C:=C:\dir" start with '=': their name goes on.
        const std::size_t eq = text.find(L'=', 1);
        bool replaced = false;
        for (const auto& [name, value] : extra) {
            const std::wstring wide = widen(name);
            // The lengths must agree too, so an extra PATH does not replace PATHEXT.
            replaced =
                replaced || (eq == wide.size() && _wcsnicmp(entry, wide.c_str(), wide.size()) == 0);
        }
        if (!replaced) block.append(text).push_back(L'\0');
    }
    FreeEnvironmentStringsW(inherited);
    for (const auto& [name, value] : extra)
        block.append(widen(name + "=" + value)).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// Owns one Windows handle and closes it at the end of its scope, so the early returns of
// run_process need no cleanup. It cannot be copied, as two owners would close the same handle
// twice. Both null and INVALID_HANDLE_VALUE, which CreateFileW returns on failure, count as
// nothing to close.
struct handle {
    HANDLE h = nullptr;
    handle() = default;
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// Ends when ReadFile fails, which it does once the pipe is empty and no process holds its write
// end any more.
void drain(HANDLE from, std::string& to) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) to.append(buf, n);
}

// Blocks while the pipe is full, so it needs a thread of its own. It gives up quietly when a write
// fails, as it does after the program has closed its input.
void feed(HANDLE to, const std::string& data) {
    std::size_t done = 0;
    DWORD n = 0;
    while (done < data.size() &&
           WriteFile(to, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr))
        done += n;
}

}  // namespace

process_result run_process(const std::filesystem::path& program, const arguments& args,
                           const process_options& options) {
    process_result result;
    // Made absolute against the test's directory, since the program may be started in another one.
    const std::filesystem::path full = std::filesystem::absolute(program);
    arguments argv{utf8(full)};
    argv.insert(argv.end(), args.begin(), args.end());
    // Not const, because CreateProcessW may write to the command line buffer.
    std::wstring command_line = widen(windows_command_line(argv));
    const std::wstring env =
        options.environment.empty() ? std::wstring() : environment_block(options.environment);
    const std::wstring dir = options.working_directory.wstring();

    handle in_read, in_write, out_read, out_write, err_read, err_write, input_file;
    PROCESS_INFORMATION pi{};
    BOOL started = FALSE;
    {
        // A child inherits every inheritable handle: while this one's pipe
        // ends are inheritable, no other child may start.
        static std::mutex starting;
        const std::lock_guard<std::mutex> lock(starting);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) ||
            !CreatePipe(&err_read.h, &err_write.h, &inherit, 0) ||
            !CreatePipe(&in_read.h, &in_write.h, &inherit, 0)) {
            ADD_FAILURE() << "cannot create pipes for " << program;
            return result;
        }
        // The test's own ends must not reach the program: if it held in_write itself, it would not
        // see the end of its input.
        SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_write.h, HANDLE_FLAG_INHERIT, 0);
        if (!options.input_file.empty()) {
            input_file.h = CreateFileW(options.input_file.wstring().c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
            if (input_file.h == INVALID_HANDLE_VALUE) {
                ADD_FAILURE() << "cannot open " << options.input_file;
                return result;
            }
        }
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = options.input_file.empty() ? in_read.h : input_file.h;
        si.hStdOutput = out_write.h;
        si.hStdError = err_write.h;
        // Wine, with many programs starting at once, now and then fails a
        // start with ERROR_INTERNAL_ERROR; the same start a moment later
        // succeeds. Any other error is final.
        for (int attempt = 0; attempt < 5; ++attempt) {
            started = CreateProcessW(full.wstring().c_str(), command_line.data(), nullptr, nullptr,
                                     TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                     env.empty() ? nullptr : const_cast<wchar_t*>(env.data()),
                                     dir.empty() ? nullptr : dir.c_str(), &si, &pi);
            if (started || GetLastError() != ERROR_INTERNAL_ERROR) break;
            // The pause doubles with each attempt, from 50 ms up to 800 ms.
            Sleep(50 << attempt);
        }
        // The program has its own copies of these ends now. An out_write left open here would keep
        // drain from ever finishing, and closing them under the lock keeps the next child from
        // inheriting them.
        in_read.reset();
        out_write.reset();
        err_write.reset();
        input_file.reset();
    }
    if (!started) {
        ADD_FAILURE() << "cannot start " << program << " (error " << GetLastError() << ")";
        return result;
    }
    CloseHandle(pi.hThread);

    // One thread for each pipe, so that a full or an empty one does not hold up the others. The
    // writer closes its end when done, which is how the program sees the end of its input.
    std::thread writer([&] {
        feed(in_write.h, options.input);
        in_write.reset();
    });
    std::thread out_reader([&] { drain(out_read.h, result.out); });
    std::thread err_reader([&] { drain(err_read.h, result.err); });
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(options.timeout.count())) ==
        WAIT_TIMEOUT) {
        // TerminateProcess only starts the termination, hence the second wait.
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        result.timed_out = true;
    }
    // The readers append to result.out and result.err, so both must have ended before the result
    // is returned.
    writer.join();
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    // The 1 given to TerminateProcess is not reported; a timeout gives -1.
    result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
    return result;
}

#else

namespace {

// Owns one file descriptor, with -1 for none. poll skips negative descriptors and sets their
// revents to 0, so a reset also takes a stream out of the loop in run_process.
struct fd {
    int n = -1;
    fd() = default;
    fd(const fd&) = delete;
    fd& operator=(const fd&) = delete;
    ~fd() { reset(); }
    void reset() {
        if (n >= 0) ::close(n);
        n = -1;
    }
};

// O_CLOEXEC keeps the pipe ends themselves out of the started program; the copies that dup2 makes
// on 0, 1 and 2 do not carry the flag.
bool make_pipe(fd& read_end, fd& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end.n = ends[0];
    write_end.n = ends[1];
    return true;
}

// environment is the test's environment with `extra` added, as envp.
std::vector<std::string> environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The whole name up to the '=' must match, and unlike on Windows its case counts.
        bool replaced = false;
        for (const auto& [name, value] : extra)
            replaced = replaced || text.substr(0, text.find('=')) == name;
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into `strings`, which must outlive them unchanged. The null at the end closes
// the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Held at 0 once the deadline has passed, because a negative timeout would make poll wait without
// limit.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// A single thread serves all three pipes through poll until both outputs have ended or the
// deadline passes, and then collects the exit status. The early returns leave exit_code at its
// initial -1.
process_result run_process(const std::filesystem::path& program, const arguments& args,
                           const process_options& options) {
    process_result result;
    fd in_read, in_write, out_read, out_write, err_read, err_write;
    if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) ||
        !make_pipe(err_read, err_write)) {
        ADD_FAILURE() << "cannot create pipes for " << program;
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input_file.empty()) {
        posix_spawn_file_actions_adddup2(&actions, in_read.n, 0);
    } else {
        // File actions run in the order they are added, so a relative input_file is opened before
        // the change of directory below.
        posix_spawn_file_actions_addopen(&actions, 0, options.input_file.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_write.n, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.n, 2);
    if (!options.working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    // The test ignores SIGPIPE (below); the program gets the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the set above has no effect, and an ignored SIGPIPE would stay ignored in
    // the program.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    arguments argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment(options.environment);
    pid_t pid = 0;
    // The vectors that pointers returns are temporaries; they live until the end of this whole
    // expression and so outlast the call.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                      pointers(argv).data(), pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // An out_write or err_write left open here would keep its read end from reporting the end of
    // the stream, and the loop below would run into the deadline.
    in_read.reset();
    out_write.reset();
    err_write.reset();
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        return result;
    }

    // A program that exits without reading all of its input must fail the
    // write, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    ::fcntl(in_write.n, F_SETFL, O_NONBLOCK);
    // Counts the input bytes written so far. As the pipe does not block, a write takes only what
    // fits and the loop goes back to draining the outputs.
    std::size_t fed = 0;
    if (options.input.empty()) in_write.reset();
    // One deadline for the whole exchange; each poll gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    while (out_read.n >= 0 || err_read.n >= 0) {
        pollfd fds[3] = {
            {in_write.n, POLLOUT, 0}, {out_read.n, POLLIN, 0}, {err_read.n, POLLIN, 0}};
        const int ready = ::poll(fds, 3, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            // A poll error other than EINTR ends up here as well and is reported like a timeout.
            result.timed_out = true;
            break;
        }
        if (fds[0].revents != 0) {
            const ssize_t n =
                ::write(in_write.n, options.input.data() + fed, options.input.size() - fed);
            if (n > 0) fed += static_cast<std::size_t>(n);
            // EAGAIN means the pipe is full, and the rest waits for the next round. Any other
            // error, such as EPIPE from a program that no longer reads, gives up the remaining
            // input; after the last byte the close marks its end.
            if ((n < 0 && errno != EAGAIN) || fed == options.input.size()) in_write.reset();
        }
        for (auto [poll_index, stream, text] :
             {std::tuple{1, &out_read, &result.out}, std::tuple{2, &err_read, &result.err}}) {
            // Any event leads to a read, also a hangup without data, where read returns 0 and the
            // stream is closed.
            if (fds[poll_index].revents == 0) continue;
            char buf[65536];
            const ssize_t n = ::read(stream->n, buf, sizeof buf);
            if (n > 0) {
                text->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                stream->reset();
            }
        }
    }
    // A program that has closed both outputs may still be reading; this ends its input before the
    // wait below.
    in_write.reset();
    int status = 0;
    // Collects the ended program, so that no zombie stays behind; a signal to the test only
    // restarts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by SIGSEGV (11) gives 139; after a timeout exit_code stays -1.
    if (!result.timed_out)
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

#endif

}  // namespace qvtest
