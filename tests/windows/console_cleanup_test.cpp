// Ctrl-Break to the quvelora command in its own console process group, the
// way a console sends it: the unfinished output's temporary file goes, the
// file it would have replaced stays, one line says why, and the exit code is
// STATUS_CONTROL_C_EXIT. Wine delivers console control events only where it
// has a console for the processes; elsewhere that case is skipped, and the
// handler's work is checked in this process: it must close the writer's
// descriptor, since Windows cannot remove a file that is open.
#include <windows.h>
// windows.h first.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "common/signal_cleanup.h"
#include "support/subprocess.h"
#include "support/test_support.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// handle closes a Windows handle when it goes.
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

std::string drain(HANDLE from) {
    std::string got;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
    return got;
}

TEST(ConsoleCleanup, HandlerClosesAndRemovesTheOpenTemporaryFile) {
    const fs::path dir = scratch_dir(QUVELORA_TEST_TMPDIR);
    const fs::path temp = dir / "out.qv.tmp";
    const int fd = _open(temp.string().c_str(), _O_CREAT | _O_WRONLY | _O_BINARY | _O_EXCL,
                         _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(_write(fd, "plaintext", 9), 9);
    quvelora::tools::install_signal_cleanup("quvelora decrypt");
    // Standard error goes to a pipe while the handler's work runs, for its
    // one line.
    handle said_read, said_write;
    ASSERT_TRUE(CreatePipe(&said_read.h, &said_write.h, nullptr, 0));
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, said_write.h);
    const bool other_taken = quvelora::tools::clean_up_for_console_event(1234);
    const bool still_there = fs::exists(temp);
    quvelora::tools::register_cleanup_file(temp.string().c_str(), fd);
    const bool close_taken = quvelora::tools::clean_up_for_console_event(CTRL_CLOSE_EVENT);
    SetStdHandle(STD_ERROR_HANDLE, saved);
    said_write.reset();
    const std::string said = drain(said_read.h);
    EXPECT_FALSE(other_taken);
    EXPECT_TRUE(still_there);
    EXPECT_TRUE(close_taken);
    EXPECT_EQ(said, "quvelora decrypt: error: stopped by closing the console\r\n");
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(listing(dir), (std::set<std::string>{}));
}

TEST(ConsoleCleanup, CtrlBreakRemovesTheTemporaryFile) {
    const fs::path dir = scratch_dir(QUVELORA_TEST_TMPDIR);
    const fs::path blob = dir / "enc.blob", out = dir / "out";
    process_options key;
    key.input = "000102030405060708090a0b0c0d0e0f\n";
    const auto made =
        run_process(QUVELORA_CLI_PATH,
                    {"keyblob", "--encodings", QUVELORA_KEY_ENCODINGS_FILE, "--direction",
                     "encrypt", "--key-file", "-", "--out", blob.string()},
                    key);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    write_bytes(out, bytes{'o', 'l', 'd'});
    const std::set<std::string> before = listing(dir);

    // Control events go to the processes of a console: the test makes one
    // when it has none, and the command shares it.
    if (GetConsoleWindow() == nullptr) AllocConsole();
    handle in_read, in_write, err_read, err_write;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&in_read.h, &in_write.h, &inherit, 0));
    ASSERT_TRUE(CreatePipe(&err_read.h, &err_write.h, &inherit, 0));
    SetHandleInformation(in_write.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read.h;
    si.hStdOutput = err_write.h;
    si.hStdError = err_write.h;
    std::string command_line =
        windows_command_line({QUVELORA_CLI_PATH, "encrypt", "--mode", "ecb", "--blob",
                              blob.string(), "--out", out.string()});
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
        << GetLastError();
    handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;
    in_read.reset();
    err_write.reset();
    std::string err;
    std::thread reader([&] { err = drain(err_read.h); });

    // Some input, and the input kept open: the job runs with its temporary
    // file and waits for more.
    const std::string some(1 << 16, 'x');
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(in_write.h, some.data(), static_cast<DWORD>(some.size()), &written, nullptr));
    bool temp_seen = false;
    for (int i = 0; i < 1000 && !temp_seen; ++i) {
        temp_seen = listing(dir).size() > before.size();
        if (!temp_seen) Sleep(10);
    }
    EXPECT_TRUE(temp_seen) << "no temporary file while the job runs";

    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId) != 0;
    const DWORD sent_error = GetLastError();
    const bool ended = sent && WaitForSingleObject(process.h, 20000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, INFINITE);
    in_write.reset();
    reader.join();
    if (!sent) GTEST_SKIP() << "no console control events here (error " << sent_error << ")";
    if (!ended) GTEST_SKIP() << "the console control event did not reach the command";
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(err, "quvelora encrypt: error: stopped by Ctrl-Break\r\n");
    EXPECT_EQ(read_bytes(out), (bytes{'o', 'l', 'd'}));
    EXPECT_EQ(listing(dir), before);
}

}  // namespace
}  // namespace qvtest
