// The hardened library aborts the process when the operating system refuses
// randomness, and it must do so before an exported call writes its first
// output byte: a half-written `out` would be plain text or ciphertext the
// caller never asked to have there. Each case runs in forked children, the
// n-th draw from the operating system refused in child n, with `out` in
// memory shared with the parent: every child either aborts with `out` as it
// was, or (asked to refuse a draw the call never makes) finishes with the
// full result.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "failing_os_random.h"
#include "support/export_expectations.h"
#include "support/export_table.h"

namespace qvtest {
namespace {

struct fault_case {
    const char* export_name;
    std::size_t in_len;
    bool in_place;
};

// What the parent and its children share.
struct shared_state {
    std::uint8_t out[4096];
    int draws;
};

const export_entry& export_named(const char* name) {
    for (const export_entry& e : kExportTable)
        if (std::string(e.name) == name) return e;
    std::abort();
}

TEST(RandomFault, ARefusalAtAnyDrawAbortsBeforeTheFirstOutputByte) {
    const fault_case cases[] = {
        {"ecb_encrypt", 17, false},
        {"cbc_decrypt", 2048, true},
        {"cbc_encrypt_pkcs7", 100, false},
        {"ecb_decrypt_pkcs7", 2048, true},
    };
    std::mt19937_64 rng(0xFA17);
    void* mapping = mmap(nullptr, sizeof(shared_state), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* shared = static_cast<shared_state*>(mapping);

    for (const fault_case& c : cases) {
        SCOPED_TRACE(std::string(c.export_name) + ", " + std::to_string(c.in_len) + " bytes" +
                     (c.in_place ? " in place" : ""));
        const export_entry& fn = export_named(c.export_name);
        const bytes key = random_bytes(rng, 16);
        const bytes iv = random_bytes(rng, 16);
        const bytes blob = make_blob(build_encodings(), direction_of(fn), key);
        // Decrypting with PKCS#7, the input must end in valid padding.
        const bytes in = fn.encrypting || !fn.pkcs7
                             ? random_bytes(rng, c.in_len)
                             : reference_ecb(direction::encrypt, key,
                                             random_bytes(rng, c.in_len - 1), padding::pkcs7);
        ASSERT_LE(in.size() + 16, sizeof shared->out);
        const bytes before = random_bytes(rng, sizeof shared->out);

        // The result with randomness, from this process.
        bytes want = before;
        if (c.in_place) std::memcpy(want.data(), in.data(), in.size());
        std::int32_t want_len = static_cast<std::int32_t>(in.size() + 16);
        ASSERT_EQ(
            fn.call(c.in_place ? want.data() : in.data(), static_cast<std::int32_t>(in.size()),
                    want.data(), &want_len, 128, blob.data(), iv.data()),
            STATUS_OK);

        bool finished = false;
        for (int n = 1; n <= 200 && !finished; ++n) {
            SCOPED_TRACE("draw " + std::to_string(n) + " refused");
            std::memcpy(shared->out, before.data(), before.size());
            if (c.in_place) std::memcpy(shared->out, in.data(), in.size());
            const bytes start(shared->out, shared->out + sizeof shared->out);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                refuse_random_draw(n, &shared->draws);
                std::int32_t out_len = static_cast<std::int32_t>(in.size() + 16);
                const std::int32_t status = fn.call(
                    c.in_place ? shared->out : in.data(), static_cast<std::int32_t>(in.size()),
                    shared->out, &out_len, 128, blob.data(), iv.data());
                _exit(status == STATUS_OK ? 0 : 2);
            }
            int wstatus = 0;
            ASSERT_EQ(waitpid(child, &wstatus, 0), child);
            const bytes out(shared->out, shared->out + sizeof shared->out);
            if (WIFSIGNALED(wstatus)) {
                ASSERT_EQ(WTERMSIG(wstatus), SIGABRT);
                EXPECT_EQ(out, start) << "the call wrote to `out` before it aborted, after "
                                      << shared->draws << " draws";
            } else {
                // A call that finishes made fewer draws than the one refused.
                ASSERT_GT(n, 1) << "the first draw was refused and the call went on";
                ASSERT_TRUE(WIFEXITED(wstatus));
                ASSERT_EQ(WEXITSTATUS(wstatus), 0);
                EXPECT_EQ(out, want);
                finished = true;
            }
        }
        EXPECT_TRUE(finished);
    }
    munmap(mapping, sizeof(shared_state));
}

}  // namespace
}  // namespace qvtest
