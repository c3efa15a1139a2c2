// qv_stack_need: the smallest stack, in bytes (a multiple of 256), on which
// every call of stack_need.h gives its bytes with this build's library,
// found by bisection between 1 KiB and 256 KiB. Run by hand; its figures
// are in docs/hardened.md.
#include <cstdio>

#include "stack_need.h"

int main() {
    const std::vector<qvtest::stack_call> calls = qvtest::stack_calls();
    std::size_t low = 1024, high = 256 * 1024;
    if (qvtest::runs_within(calls, high) != 1) {
        std::fprintf(stderr, "qv_stack_need: the calls fail even on %zu bytes\n", high);
        return 1;
    }
    while (high - low > 256) {
        const std::size_t mid = (low + high) / 2 / 256 * 256;
        if (qvtest::runs_within(calls, mid) == 1)
            high = mid;
        else
            low = mid;
    }
    std::printf("%zu calls: smallest working stack %zu bytes\n", calls.size(), high);
    return 0;
}
