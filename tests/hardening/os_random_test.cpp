// The operating-system random source's loop (quvelora/os_random.h) over
// draws that misbehave as a getrandom(2) can: interrupted without end, for
// a while, short answers, empty answers, refusals. It must fill the buffer
// or give up, and give up after a bounded number of fruitless draws.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "quvelora/os_random.h"

namespace {

// A scripted draw: the first `interrupted` draws fail with EINTR, then
// `empty` draws return 0, then each returns at most `chunk` bytes, or fails
// with `error` when that is not 0. It never answers more than `limit`
// times, so that a loop that does not stop ends the test instead of
// hanging it.
struct scripted_draw {
    int interrupted;
    int empty;
    std::size_t chunk;
    int error;
    int limit = 1000000;
    int calls = 0;

    long operator()(unsigned char* p, std::size_t n) {
        if (++calls > limit) {
            errno = EIO;
            return -1;
        }
        if (interrupted > 0) {
            --interrupted;
            errno = EINTR;
            return -1;
        }
        if (empty > 0) {
            --empty;
            return 0;
        }
        if (error != 0) {
            errno = error;
            return -1;
        }
        const std::size_t give = n < chunk ? n : chunk;
        std::memset(p, 0x3C, give);
        return static_cast<long>(give);
    }
};

TEST(OsRandomLoop, RetriesABoundedNumberOfTimesThenGivesUp) {
    constexpr int kBound = quvelora::kRandomRetries;
    struct loop_case {
        const char* name;
        scripted_draw draw;
        bool filled;
        int max_calls;
    };
    const loop_case cases[] = {
        {"EINTR forever", {1 << 30, 0, 64, 0}, false, kBound + 1},
        {"EINTR as often as allowed", {kBound, 0, 128, 0}, true, kBound + 1},
        {"EINTR once too often", {kBound + 1, 0, 128, 0}, false, kBound + 1},
        {"empty answers forever", {0, 1 << 30, 64, 0}, false, kBound + 1},
        {"short answers", {0, 0, 7, 0}, true, 15},
        {"refused", {0, 0, 64, ENOSYS}, false, 1},
        {"refused after interruptions", {3, 0, 64, EPERM}, false, 4},
    };
    for (const loop_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_draw draw = c.draw;
        std::vector<unsigned char> buf(100, 0);
        const bool ok = quvelora::fill_from_draws(
            [&](unsigned char* p, std::size_t n) { return draw(p, n); }, buf.data(), buf.size());
        EXPECT_EQ(ok, c.filled);
        EXPECT_LE(draw.calls, c.max_calls);
        if (c.filled) {
            EXPECT_EQ(buf, std::vector<unsigned char>(buf.size(), 0x3C));
        }
    }
}

}  // namespace
