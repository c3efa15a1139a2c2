#include "thread_count.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "common/command_line.h"

namespace quvelora::cli {

unsigned default_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

bool check_threads(const tools::option_values& values, unsigned& threads, std::string& error) {
    if (!values.given("--threads")) {
        threads = default_threads();
        return true;
    }
    const std::string_view text = values.value("--threads");
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > kMaxThreads) {
            n = 0;
            break;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0 || n > kMaxThreads)
        return tools::failed(
            error, "--threads must be a whole number from 1 to " + std::to_string(kMaxThreads));
    threads = n;
    return true;
}

}  // namespace quvelora::cli
