/*
 * Settles how many worker threads a command uses. An explicit --threads value is parsed strictly,
 * and without one the count comes from the CPUs the process may use. A separate step lowers a
 * count to fit the buffer budget for a given chunk size.
 */
#include "thread_count.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "common/command_line.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace quvelora::cli {

namespace {

// allowed_cpus is how many CPUs the process may run on, 0 when the system
// does not say.
unsigned allowed_cpus() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return 0;
    unsigned n = 0;
    // Each pass clears the lowest set bit, so mask 1011 takes three passes.
    for (; process != 0; process &= process - 1) ++n;
    return n;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
}

}  // namespace

unsigned default_threads() {
    const unsigned allowed = allowed_cpus();
    // hardware_concurrency() may itself return 0, which the clamp raises to 1.
    return std::clamp(allowed != 0 ? allowed : std::thread::hardware_concurrency(), 1u,
                      kMaxThreads);
}

unsigned threads_within_memory(unsigned threads, std::size_t chunk) {
    const std::size_t pieces = kMaxBufferBytes / (chunk + 16);
    // With 1 MiB chunks, the 16 extra bytes each leave 255 pieces, hence (255 - 2) / 2 = 126.
    const std::size_t most = pieces > 4 ? (pieces - 2) / 2 : 1;
    return threads < most ? threads : static_cast<unsigned>(most);
}

bool check_threads(const tools::option_values& values, unsigned& threads, std::string& error) {
    if (!values.given("--threads")) {
        threads = default_threads();
        return true;
    }
    const std::string_view text = values.value("--threads");
    unsigned n = 0;
    for (char c : text) {
        // Testing n before multiplying keeps it at or below 2569, so long input cannot overflow.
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
