/*
 * Once armed, each os_random_fill call counts as one draw, however many system calls it takes, and
 * fails from the chosen number on without touching the buffer.
 */
#include "failing_os_random.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "quvelora/os_random.h"

namespace {
int refused_from = 0;
int* draws = nullptr;
}  // namespace

void qvtest::refuse_random_draw(int n, int* count) {
    refused_from = n;
    draws = count;
    *draws = 0;
}

bool quvelora::os_random_fill(void* buf, std::size_t len) noexcept {
    if (draws != nullptr && ++*draws >= refused_from) return false;
    return fill_from_draws(
        [](unsigned char* p, std::size_t n) { return syscall(SYS_getrandom, p, n, 0); }, buf, len);
}
