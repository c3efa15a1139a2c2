// How much stack the exported functions need: a set of calls run on a
// stack of a given size with an inaccessible guard page below it, in a
// forked child, so that a call that needs more dies on the guard page
// instead of writing past it. The stack comes from makecontext, so nothing
// but the calls and one small frame of ours lives on it (a thread's stack
// would also hold its thread-local storage).
#ifndef QVTEST_HARDENING_STACK_NEED_H
#define QVTEST_HARDENING_STACK_NEED_H

#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/export_expectations.h"
#include "support/export_table.h"

namespace qvtest {

// One call and the bytes it must give, made before the child starts so
// that the child only calls and compares.
struct stack_call {
    const export_entry* fn;
    std::int32_t key_bits;
    bytes blob, iv, in, want;
    bool in_place;
};

// stack_calls is every export at every key size over the lengths that take
// each path: one block, a few, a bulk pass, in-place CBC decryption across
// its chunks, in place and apart.
inline std::vector<stack_call> stack_calls() {
    std::mt19937_64 rng(0x57AC);
    std::vector<stack_call> calls;
    for (const export_entry& fn : kExportTable)
        for (std::int32_t key_bits : {128, 192, 256})
            for (std::size_t len : {16u, 16u * 5 + 3, 4096u, 16u * 200})
                for (bool in_place : {false, true}) {
                    const bytes key = random_bytes(rng, static_cast<std::size_t>(key_bits / 8));
                    if (fn.encrypting && fn.pkcs7 && in_place) continue;  // `out` is longer
                    stack_call c{&fn,
                                 key_bits,
                                 make_blob(build_encodings(), direction_of(fn), key),
                                 random_bytes(rng, 16),
                                 {},
                                 {},
                                 in_place};
                    const bytes plain = random_bytes(rng, len);
                    // Decrypting, the input is a valid padded ciphertext.
                    if (fn.encrypting)
                        c.in = plain;
                    else if (fn.cbc)
                        c.in = reference_cbc(direction::encrypt, key, c.iv, plain, padding::pkcs7);
                    else
                        c.in = reference_ecb(direction::encrypt, key, plain, padding::pkcs7);
                    c.want = expected_output(fn, key, c.iv, c.in);
                    calls.push_back(std::move(c));
                }
    return calls;
}

namespace stack_need_detail {
inline const std::vector<stack_call>* current = nullptr;
inline std::uint8_t out[8192];
inline int failures = 0;
inline ucontext_t caller, callee;

inline void run_calls() {
    for (const stack_call& c : *current) {
        std::memcpy(out, c.in.data(), c.in.size());
        std::int32_t out_len = sizeof out;
        const std::int32_t status =
            c.fn->call(c.in_place ? out : c.in.data(), static_cast<std::int32_t>(c.in.size()), out,
                       &out_len, c.key_bits, c.blob.data(), c.iv.data());
        if (status != STATUS_OK || static_cast<std::size_t>(out_len) != c.want.size() ||
            std::memcmp(out, c.want.data(), c.want.size()) != 0)
            ++failures;
    }
}
}  // namespace stack_need_detail

// runs_within is whether every call of `calls` gives its bytes on a stack
// of `stack_bytes` (a multiple of 16) with a guard page below: 1 yes, 0 a
// call died (on the guard page, or otherwise), -1 a call gave wrong bytes.
inline int runs_within(const std::vector<stack_call>& calls, std::size_t stack_bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t mapped = (stack_bytes + page - 1) / page * page + page;
    const pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) {
        namespace d = stack_need_detail;
        void* map =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED || mprotect(map, page, PROT_NONE) != 0) _exit(3);
        d::current = &calls;
        getcontext(&d::callee);
        // The stack starts right above the guard page; what the rounding
        // up to whole pages adds lies above its top, unused.
        d::callee.uc_stack.ss_sp = static_cast<std::uint8_t*>(map) + page;
        d::callee.uc_stack.ss_size = stack_bytes;
        d::callee.uc_link = &d::caller;
        makecontext(&d::callee, d::run_calls, 0);
        swapcontext(&d::caller, &d::callee);
        _exit(d::failures == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return -1;
    return 0;
}

}  // namespace qvtest

#endif
