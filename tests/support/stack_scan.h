// A look at the stack a call has left behind: a stretch below the test's
// frame is filled with a marker, the call runs there, and the now-dead
// stretch is copied before anything else can run on it. Tests then search
// the copy for secrets. Sanitizers change what is on the stack
// (AddressSanitizer moves locals to frames of its own, ThreadSanitizer's
// runtime spills registers into its own frames), so the scan is only
// meaningful in an uninstrumented x86-64 build, which is what ships; there
// QVTEST_CAN_SCAN_STACK is 1.
#ifndef QVTEST_SUPPORT_STACK_SCAN_H
#define QVTEST_SUPPORT_STACK_SCAN_H

#include <cstddef>
#include <cstdint>

#include "quvelora/cpu.h"
#include "support/test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QVTEST_INSTRUMENTED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QVTEST_INSTRUMENTED 1
#endif

#if QUVELORA_X86_64 && !defined(QVTEST_INSTRUMENTED)
#define QVTEST_CAN_SCAN_STACK 1
#else
#define QVTEST_CAN_SCAN_STACK 0
#endif

#if QVTEST_CAN_SCAN_STACK
namespace qvtest {

// How far below the test's frame the scan looks: well beyond what any call
// takes (at most 40 KiB, as the public header states).
inline constexpr std::size_t kScanBytes = 64 * 1024;

// The stretch is filled with kUntouched first, so that the bytes a call never
// reached, below its deepest frame, can be told from the ones it wiped.
inline constexpr std::uint8_t kUntouched = 0xA5;

__attribute__((noinline)) inline void fill_stack_below() {
    volatile std::uint8_t pad[kScanBytes + 4096];
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = kUntouched;
}

// dead_stack_after fills the stack below this frame, runs `call` there and
// returns a copy of the stretch it used. The copy loop makes no calls, so
// nothing runs on that stretch between the return of `call` and the copy.
template <typename F>
__attribute__((noinline)) bytes dead_stack_after(const F& call) {
    bytes copy(kScanBytes);
    std::uint8_t* dst = copy.data();
    fill_stack_below();
    call();
    std::uintptr_t sp;
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
    const volatile std::uint8_t* low =
        reinterpret_cast<const volatile std::uint8_t*>(sp - kScanBytes);
    for (std::size_t i = 0; i < kScanBytes; ++i) dst[i] = low[i];
    return copy;
}

// untouched_below counts the bytes at the low end of a copy that still hold
// kUntouched: room the call did not need. Few or none means the call may
// have gone deeper than the scan, and a search of the copy proves nothing.
inline std::size_t untouched_below(const bytes& region) {
    std::size_t n = 0;
    while (n < region.size() && region[n] == kUntouched) ++n;
    return n;
}

}  // namespace qvtest
#endif

#endif
