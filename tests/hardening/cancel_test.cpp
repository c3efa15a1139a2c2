// A thread cancelled while it loops over library calls is cancelled between
// calls, never inside one: the library is built without exceptions, so an
// unwind from inside a call would skip the wipes and leave the unmasked
// round keys on the thread's stack. Twenty threads, each on a stack of the
// test's own, call the library until they are cancelled (deferred, the
// default); each thread's cleanup handler says whether it ran from inside a
// call and copies the stack, which is then searched for the round keys.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "secret_scan.h"
#include "support/export_expectations.h"
#include "support/stack_scan.h"

#if defined(__linux__) && QVTEST_CAN_SCAN_STACK
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qvtest {
namespace {

#if defined(__linux__) && QVTEST_CAN_SCAN_STACK
constexpr int kThreads = 20;
constexpr std::size_t kStackBytes = 256 * 1024;

struct worker {
    const bytes* blob = nullptr;
    // The loop's own cancellation point waits for this, so that whatever
    // cancellation point the calls have comes first.
    const std::atomic<bool>* may_stop = nullptr;
    std::atomic<long> calls{0};
    // Set around every call; the cleanup handler copies it.
    volatile bool in_call = false;
    bool cancelled_in_call = false;
    bool bad_status = false;
    // The thread's whole stack, as the cleanup handler found it.
    const void* stack = nullptr;
    bytes at_cancel;
};

// note_cancel runs as the cancellation unwinds the thread, when the frames
// it has left are still as they were: it records whether a call was under
// way and copies the stack. (Once the thread has exited, most of it has
// been cleared, with glibc 2.36 at least, so a scan then finds nothing
// either way.)
void note_cancel(void* arg) {
    auto* w = static_cast<worker*>(arg);
    w->cancelled_in_call = w->in_call;
    const auto* low = static_cast<const std::uint8_t*>(w->stack);
    w->at_cancel.assign(low, low + kStackBytes);
}

void* call_until_cancelled(void* arg) {
    auto* w = static_cast<worker*>(arg);
    std::uint8_t buf[16 * 5];
    for (std::size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<std::uint8_t>(i * 7);
    pthread_cleanup_push(note_cancel, w);
    for (;;) {
        std::int32_t out_len = sizeof buf;
        w->in_call = true;
        const std::int32_t status =
            quvelora_dynamic_ecb_encrypt(buf, sizeof buf, buf, &out_len, 128, w->blob->data());
        w->in_call = false;
        if (status != STATUS_OK) w->bad_status = true;
        w->calls.fetch_add(1, std::memory_order_relaxed);
        if (w->may_stop->load(std::memory_order_relaxed)) pthread_testcancel();
    }
    pthread_cleanup_pop(0);
    return nullptr;
}

TEST(Cancellation, ActsBetweenCallsWithNoRoundKeyOnTheStack) {
    std::mt19937_64 rng(0xCA4C);
    const bytes key = random_bytes(rng, 16);
    const bytes blob = make_blob(build_encodings(), direction::encrypt, key);
    const std::vector<secret> keys = round_keys_of(blob, 128);

    std::atomic<bool> may_stop{false};
    std::vector<worker> workers(kThreads);
    std::vector<void*> stacks(kThreads);
    std::vector<pthread_t> threads(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        stacks[t] = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        ASSERT_NE(stacks[t], MAP_FAILED);
        workers[t].blob = &blob;
        workers[t].may_stop = &may_stop;
        workers[t].stack = stacks[t];
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstack(&attr, stacks[t], kStackBytes), 0);
        ASSERT_EQ(pthread_create(&threads[t], &attr, call_until_cancelled, &workers[t]), 0);
        pthread_attr_destroy(&attr);
    }
    // Every thread is well into its loop before the cancellation comes.
    for (const worker& w : workers)
        while (w.calls.load(std::memory_order_relaxed) < 20) sched_yield();
    for (pthread_t t : threads) ASSERT_EQ(pthread_cancel(t), 0);
    // Long enough for hundreds of calls: a cancellation point inside one
    // would act now.
    usleep(50 * 1000);
    may_stop.store(true, std::memory_order_relaxed);

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        void* result = nullptr;
        ASSERT_EQ(pthread_join(threads[t], &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_FALSE(workers[t].bad_status);
        EXPECT_FALSE(workers[t].cancelled_in_call) << "cancelled inside a library call";
        ASSERT_EQ(workers[t].at_cancel.size(), kStackBytes);
        for (const std::string& what : found_in(workers[t].at_cancel, keys))
            ADD_FAILURE() << what << " is on the stack as the cancellation unwinds it";
        munmap(stacks[t], kStackBytes);
    }
}
#else
TEST(Cancellation, NeedsLinuxAndAnUninstrumentedX86_64Build) {
    GTEST_SKIP() << "the dead stacks are scanned only in an uninstrumented x86-64 Linux build";
}
#endif

}  // namespace
}  // namespace qvtest
