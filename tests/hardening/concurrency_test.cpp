// Many threads calling all eight functions at once, each with its own keys
// and buffers, in both directions, with every key size, in place and not.
// Every result is compared with OpenSSL's, computed before the threads start
// so that only the library runs concurrently. The ThreadSanitizer build runs
// this test as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/export_expectations.h"

namespace qvtest {
namespace {

struct thread_case {
    const export_entry* fn;
    int key_bits;
    bool in_place;
    bytes blob, iv, in, expected;
};

constexpr int kKeyBits[] = {128, 192, 256};
constexpr std::size_t kLengths[] = {0, 5, 16, 47, 64, 160};
constexpr int kRounds = 4;

// cases_for_thread gives a thread its own keys and one case for every
// function, key size, length and buffer layout.
std::vector<thread_case> cases_for_thread(unsigned index) {
    std::mt19937_64 rng(0xC0C0A000u + index);
    std::vector<thread_case> cases;
    for (int key_bits : kKeyBits) {
        const bytes key = random_bytes(rng, static_cast<std::size_t>(key_bits / 8));
        for (const export_entry& fn : kExportTable) {
            const bytes blob = make_blob(build_encodings(), direction_of(fn), key);
            for (std::size_t len : kLengths) {
                for (bool in_place : {false, true}) {
                    thread_case c{&fn, key_bits, in_place, blob, random_bytes(rng, 16), {}, {}};
                    const bytes plain = random_bytes(rng, len);
                    c.in = fn.encrypting ? plain : ciphertext_for(fn, key, c.iv, plain);
                    c.expected = expected_output(fn, key, c.iv, c.in);
                    cases.push_back(std::move(c));
                }
            }
        }
    }
    return cases;
}

// run_case makes one call and returns what was wrong with it, if anything.
std::string run_case(const thread_case& c) {
    const std::size_t room = std::max(c.in.size(), c.expected.size()) + 16;
    bytes out(room, 0xEE);
    const bytes iv_before = c.iv;
    const bytes blob_before = c.blob;
    const std::uint8_t* in = input_ptr(c.in);
    if (c.in_place) {
        std::copy(c.in.begin(), c.in.end(), out.begin());
        in = out.data();
    }
    auto out_len = static_cast<std::int32_t>(room);
    const std::int32_t status = c.fn->call(in, static_cast<std::int32_t>(c.in.size()), out.data(),
                                           &out_len, c.key_bits, c.blob.data(), c.iv.data());
    const std::string where = std::string(c.fn->name) + " AES-" + std::to_string(c.key_bits) + " " +
                              std::to_string(c.in.size()) + " bytes" +
                              (c.in_place ? " in place" : "") + ": ";
    if (status != STATUS_OK) return where + "status " + std::to_string(status);
    if (out_len != static_cast<std::int32_t>(c.expected.size()))
        return where + "length " + std::to_string(out_len);
    if (!std::equal(c.expected.begin(), c.expected.end(), out.begin()))
        return where + "wrong output";
    if (c.iv != iv_before || c.blob != blob_before) return where + "an input was changed";
    return {};
}

TEST(Concurrency, ThreadsCallingEveryFunctionAtOnceAllGetTheirOwnResults) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() * 2, 8u, 32u);
    std::vector<std::vector<thread_case>> work;
    for (unsigned t = 0; t < threads; ++t) work.push_back(cases_for_thread(t));

    std::vector<std::vector<std::string>> errors(threads);
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread walks its cases from a different starting point,
            // so that different functions overlap in time.
            const std::size_t n = work[t].size();
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t i = 0; i < n; ++i) {
                    std::string e = run_case(work[t][(i + t * 7) % n]);
                    if (!e.empty()) errors[t].push_back(std::move(e));
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();

    std::size_t failures = 0;
    for (unsigned t = 0; t < threads; ++t) {
        for (const std::string& e : errors[t]) {
            if (++failures <= 20) ADD_FAILURE() << "thread " << t << ": " << e;
        }
    }
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(work[0].size(), 3u * 8u * std::size(kLengths) * 2u);
}

}  // namespace
}  // namespace qvtest
