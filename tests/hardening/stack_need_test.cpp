// Every export, at every key size, in place and apart, on a stack of the
// size the public header states, with a guard page below it: a call that
// needs more dies there. The stack the calls need is measured with
// qv_stack_need (run by hand; docs/hardened.md gives its figures).
#include <gtest/gtest.h>

#include "support/stack_scan.h"

#if defined(__linux__) && QVTEST_CAN_SCAN_STACK
#include "stack_need.h"
#endif

namespace qvtest {
namespace {

#if defined(__linux__) && QVTEST_CAN_SCAN_STACK
// The stack the public header tells callers to leave for a call of this
// build.
constexpr std::size_t kStatedStackBytes = QVTEST_STATED_STACK_KIB * 1024;

TEST(StackNeed, EveryExportRunsOnTheStatedStack) {
    const std::vector<stack_call> calls = stack_calls();
    ASSERT_FALSE(calls.empty());
    // The guard page works: a stack far too small for any call dies.
    EXPECT_EQ(runs_within(calls, 1024), 0);
    EXPECT_EQ(runs_within(calls, kStatedStackBytes), 1)
        << "a call needs more than the stated stack, or gave wrong bytes";
}
#else
TEST(StackNeed, NeedsAnUninstrumentedX86_64Build) {
    GTEST_SKIP()
        << "sanitizers change the frames' sizes; the stated stack is for the shipped build";
}
#endif

}  // namespace
}  // namespace qvtest
