// The program that the process helper's tests start: it shows what it was
// given (arguments, input, environment, directory) and makes output and
// exit codes on request.
//   process_child args ARG...   each ARG, followed by a NUL byte
//   process_child echo          standard input copied to standard output
//   process_child flood N       N bytes to each output stream, interleaved
//   process_child env NAME      the value of NAME
//   process_child cwd           the working directory
//   process_child exit N        exits with N
//   process_child hang          sleeps until killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

int run(const std::vector<std::string>& args) {
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i)
            std::fwrite(args[i].c_str(), 1, args[i].size() + 1, stdout);
    } else if (mode == "echo") {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
            std::fwrite(buf, 1, n, stdout);
    } else if (mode == "flood" && args.size() == 3) {
        const std::string chunk(1000, 'x');
        for (long left = std::stol(args[2]); left > 0; left -= 1000) {
            const std::size_t n = left < 1000 ? static_cast<std::size_t>(left) : 1000;
            std::fwrite(chunk.data(), 1, n, stdout);
            std::fwrite(chunk.data(), 1, n, stderr);
        }
    } else if (mode == "env" && args.size() == 3) {
        const char* value = std::getenv(args[2].c_str());
        if (value == nullptr) return 1;
        std::fputs(value, stdout);
    } else if (mode == "cwd") {
        const std::u8string dir = std::filesystem::current_path().u8string();
        std::fwrite(dir.data(), 1, dir.size(), stdout);
    } else if (mode == "exit" && args.size() == 3) {
        return std::stoi(args[2]);
    } else if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::hours(1));
    } else {
        std::fputs("process_child: unknown request\n", stderr);
        return 100;
    }
    return 0;
}

}  // namespace

#if defined(_WIN32)
// The wide entry point, so that the C runtime's own splitting of the command
// line is what the tests see, in UTF-8.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        arg.pop_back();
        args.push_back(arg);
    }
    return run(args);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
