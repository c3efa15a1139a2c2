// Throughput of two builds of the library side by side in one process:
// library A (the old one) and library B (the new one) are loaded by path,
// their eight exports looked up by name, and both run every case on the same
// input with the same key blob. Both builds must come from one table seed, so
// that one key-encoding file serves both: before anything is timed, every
// case checks that B's output equals A's and that both decrypt what they
// encrypt, and a mismatch ends the run with an error instead of timing
// garbage.
//
// Each case is timed three ways, named <function>/aes<bits>/<bytes>/<side>:
// A and B each on its own (side A and B), and both taking turns in one loop
// (side pair, see run_pair). scripts/bench.sh runs them with random
// interleaving and scripts/bench_ab_report.py prints the ratios B/A of the
// medians of A and B, and the median of the pairs' ratios.
//
// usage: quvelora_ab_bench --library-a PATH [--library-b PATH]
//                          [--label-a TEXT] [--label-b TEXT]
//                          [--encodings FILE] [Google Benchmark options]
//   --library-b  defaults to this build's library
//   --encodings  the key-encoding file the blobs are made with (default:
//                this build's)
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret_bytes.h"
#include "provision/key_blob.h"
#include "provision/key_encodings.h"
#include "quvelora/blob_layout.h"
#include "quvelora/exports.h"
#include "support/test_support.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using quvelora::kExportCount;
using quvelora::kExports;
using quvelora::provision::direction;
using quvelora::provision::key_encodings;
using quvelora::tools::secret_bytes;

constexpr int kKeyBits[] = {128, 192, 256};
constexpr std::int64_t kSizes[] = {16, 4096, 1 << 20};

// One build of the library, loaded by path for the life of the process.
class library {
  public:
    library(const std::string& path, const std::string& label) : path_(path), label_(label) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* why = dlerror();
            throw std::runtime_error("cannot load " + path + ": " + (why ? why : "unknown error"));
        }
        for (std::size_t i = 0; i < kExportCount; ++i) {
            void* symbol = dlsym(handle_, kExports[i].name);
            if (symbol == nullptr)
                throw std::runtime_error(path + " does not export " + kExports[i].name);
            if (kExports[i].cbc())
                cbc_[i] = reinterpret_cast<quvelora::cbc_function>(symbol);
            else
                ecb_[i] = reinterpret_cast<quvelora::ecb_function>(symbol);
        }
    }
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    const std::string& path() const { return path_; }
    const std::string& label() const { return label_; }

    // call runs export `fn`; the ECB ones ignore `iv`.
    std::int32_t call(std::size_t fn, const std::uint8_t* in, std::int32_t in_len,
                      std::uint8_t* out, std::int32_t* out_len, std::int32_t key_bits,
                      const std::uint8_t* blob, const std::uint8_t* iv) const {
        if (kExports[fn].cbc()) return cbc_[fn](in, in_len, out, out_len, key_bits, blob, iv);
        return ecb_[fn](in, in_len, out, out_len, key_bits, blob);
    }

  private:
    std::string path_, label_;
    void* handle_ = nullptr;
    std::array<quvelora::ecb_function, kExportCount> ecb_{};
    std::array<quvelora::cbc_function, kExportCount> cbc_{};
};

std::string case_name(std::size_t fn, int key_bits, std::int64_t size) {
    return std::string(kExports[fn].short_name()) + "/aes" + std::to_string(key_bits) + "/" +
           std::to_string(size);
}

// One case: export `fn` at one key size on an input of `size` bytes that it
// accepts (for the decrypting exports a ciphertext of exactly `size` bytes,
// so that PKCS#7 padding checks pass), with the blob for its direction.
struct bench_case {
    std::size_t fn;
    int key_bits;
    std::int64_t size;
    secret_bytes blob;
    bytes iv, in, out;
    // Runs of the case's pair benchmark so far: each starts with the other
    // side than the run before, so that a run of one iteration is fair too.
    std::int64_t pair_runs = 0;
};

// The encrypting export of a pair and the decrypting one that undoes it
// are neighbours in the list of exports.
std::size_t partner_of(std::size_t fn) {
    return kExports[fn].encrypting() ? fn + 1 : fn - 1;
}

// run_once calls `fn` of `lib` on `in` and returns its output, or throws
// naming the case when the call fails.
bytes run_once(const library& lib, std::size_t fn, int key_bits, const secret_bytes& blob,
               const bytes& iv, const bytes& in, const std::string& what) {
    bytes out(in.size() + 16);
    std::int32_t out_len = static_cast<std::int32_t>(out.size());
    const std::int32_t status = lib.call(fn, in.data(), static_cast<std::int32_t>(in.size()),
                                         out.data(), &out_len, key_bits, blob.data(), iv.data());
    if (status != STATUS_OK)
        throw std::runtime_error("library " + lib.label() + " fails " + what + " with status " +
                                 std::to_string(status));
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

// make_case draws the key, IV and data of a case from a generator seeded by
// the case alone, so that every run times the same work, and checks both
// libraries on it in both directions.
std::unique_ptr<bench_case> make_case(const library& a, const library& b,
                                      const key_encodings& encodings, std::size_t fn, int key_bits,
                                      std::int64_t size) {
    const std::string name = case_name(fn, key_bits, size);
    std::mt19937_64 rng(static_cast<std::uint64_t>(fn * 7919 + key_bits * 1000003 + size));
    auto random = [&](std::size_t n) {
        bytes r(n);
        for (auto& x : r) x = static_cast<std::uint8_t>(rng());
        return r;
    };
    secret_bytes key(static_cast<std::size_t>(key_bits / 8));
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(rng());
    const std::uint8_t mask[3] = {0x5A, 0xC3, 0x96};
    auto blob_for = [&](direction d) {
        return quvelora::provision::make_key_blob(encodings, d, key.data(), key.size(), mask);
    };
    const bool encrypting = kExports[fn].encrypting();
    const std::size_t enc = encrypting ? fn : partner_of(fn);
    const std::size_t dec = encrypting ? partner_of(fn) : fn;
    secret_bytes enc_blob = blob_for(direction::encrypt);
    secret_bytes dec_blob = blob_for(direction::decrypt);

    auto c = std::make_unique<bench_case>();
    c->fn = fn;
    c->key_bits = key_bits;
    c->size = size;
    c->iv = random(16);
    // A PKCS#7 ciphertext of `size` bytes holds one byte less of data.
    const auto n = static_cast<std::size_t>(size);
    const bytes plain = random(!encrypting && kExports[fn].pkcs7() ? n - 1 : n);

    const std::string enc_what = case_name(enc, key_bits, size);
    const std::string dec_what = case_name(dec, key_bits, size);
    const bytes cipher = run_once(a, enc, key_bits, enc_blob, c->iv, plain, enc_what);
    if (run_once(b, enc, key_bits, enc_blob, c->iv, plain, enc_what) != cipher)
        throw std::runtime_error("library " + b.label() + " gives other output than library " +
                                 a.label() + " for " + enc_what +
                                 ": they do not share a table seed, or one of them is wrong");
    for (const library* lib : {&a, &b})
        if (run_once(*lib, dec, key_bits, dec_blob, c->iv, cipher, dec_what) != plain)
            throw std::runtime_error("library " + lib->label() + " does not decrypt " + enc_what +
                                     " back to its input: the key-encoding file belongs to "
                                     "another table set, or the library is wrong");
    c->in = encrypting ? plain : cipher;
    c->blob = std::move(encrypting ? enc_blob : dec_blob);
    c->out.resize(n + 16);
    if (c->in.size() != n) throw std::logic_error("input of " + name + " has the wrong length");
    return c;
}

void run_library(benchmark::State& state, const library* lib, bench_case* c) {
    for (auto _ : state) {
        std::int32_t out_len = static_cast<std::int32_t>(c->out.size());
        const std::int32_t status =
            lib->call(c->fn, c->in.data(), static_cast<std::int32_t>(c->in.size()), c->out.data(),
                      &out_len, c->key_bits, c->blob.data(), c->iv.data());
        if (status != STATUS_OK) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(c->out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * c->size);
}

// Both libraries in one loop, taking turns: a batch of calls of A and one
// of B, the side that starts changing from iteration to iteration, so that
// whatever else the machine runs meanwhile slows both alike. A batch is
// 64 KiB of input or one call. The counters are each side's time per call
// and the ratio of the two, B/A in throughput.
void run_pair(benchmark::State& state, const library* a, const library* b, bench_case* c) {
    using clock = std::chrono::steady_clock;
    const std::int64_t batch = std::max<std::int64_t>(1, 65536 / c->size);
    const library* const sides[2] = {a, b};
    clock::duration spent[2] = {};
    std::int64_t turn = c->pair_runs++;
    bool failed = false;
    for (auto _ : state) {
        for (std::int64_t k = 0; k < 2 && !failed; ++k) {
            const std::int64_t side = (turn + k) % 2;
            const auto start = clock::now();
            for (std::int64_t i = 0; i < batch; ++i) {
                std::int32_t out_len = static_cast<std::int32_t>(c->out.size());
                if (sides[side]->call(c->fn, c->in.data(), static_cast<std::int32_t>(c->in.size()),
                                      c->out.data(), &out_len, c->key_bits, c->blob.data(),
                                      c->iv.data()) != STATUS_OK) {
                    failed = true;
                    break;
                }
                benchmark::DoNotOptimize(c->out.data());
                benchmark::ClobberMemory();
            }
            spent[side] += clock::now() - start;
        }
        if (failed) {
            state.SkipWithError("call failed");
            break;
        }
        ++turn;
    }
    const double calls = static_cast<double>(state.iterations() * batch);
    const double a_ns = std::chrono::duration<double, std::nano>(spent[0]).count();
    const double b_ns = std::chrono::duration<double, std::nano>(spent[1]).count();
    if (calls > 0 && a_ns > 0 && b_ns > 0) {
        state.counters["a_ns_per_call"] = a_ns / calls;
        state.counters["b_ns_per_call"] = b_ns / calls;
        state.counters["b_over_a"] = a_ns / b_ns;
    }
    state.SetBytesProcessed(2 * state.iterations() * batch * c->size);
}

struct options {
    std::string library_a, library_b = QVBENCH_BUILD_LIBRARY, label_a, label_b, encodings;
};

constexpr char kUsage[] =
    "usage: quvelora_ab_bench --library-a PATH [--library-b PATH] [--label-a TEXT]\n"
    "                         [--label-b TEXT] [--encodings FILE] [benchmark options]\n"
    "Times the exports of library A and library B (default: this build's library)\n"
    "side by side; both must be built with the same table seed.\n";

// take_options removes this program's options from argv and leaves Google
// Benchmark's; false with a message on a bad one.
bool take_options(int& argc, char** argv, options& o, std::string& error) {
    const std::pair<std::string_view, std::string*> known[] = {
        {"--library-a", &o.library_a}, {"--library-b", &o.library_b}, {"--label-a", &o.label_a},
        {"--label-b", &o.label_b},     {"--encodings", &o.encodings},
    };
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bool taken = false;
        for (const auto& [flag, target] : known) {
            if (arg == flag) {
                if (i + 1 >= argc) {
                    error = std::string(flag) + " needs a value";
                    return false;
                }
                *target = argv[++i];
                taken = true;
            } else if (arg.size() > flag.size() && arg.substr(0, flag.size()) == flag &&
                       arg[flag.size()] == '=') {
                *target = std::string(arg.substr(flag.size() + 1));
                taken = true;
            }
            if (taken) break;
        }
        if (!taken) argv[kept++] = argv[i];
    }
    argc = kept;
    if (o.library_a.empty()) {
        error = "--library-a is required";
        return false;
    }
    if (o.library_b.empty()) {
        error = "--library-b is empty";
        return false;
    }
    if (o.label_a.empty()) o.label_a = o.library_a;
    if (o.label_b.empty()) o.label_b = o.library_b;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    options opts;
    std::string error;
    if (!take_options(argc, argv, opts, error)) {
        std::fprintf(stderr, "quvelora_ab_bench: error: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    // The libraries and cases live until the process exits: the registered
    // benchmarks point into them.
    static std::unique_ptr<library> a, b;
    static key_encodings loaded;
    static std::vector<std::unique_ptr<bench_case>> cases;
    try {
        a = std::make_unique<library>(opts.library_a, "A [" + opts.label_a + "]");
        b = std::make_unique<library>(opts.library_b, "B [" + opts.label_b + "]");
        const key_encodings* encodings = &loaded;
        if (opts.encodings.empty()) {
            encodings = &qvtest::build_encodings();
        } else if (!quvelora::provision::load_key_encodings(opts.encodings, loaded, error)) {
            throw std::runtime_error(error);
        }
        for (std::size_t fn = 0; fn < kExportCount; ++fn)
            for (int key_bits : kKeyBits)
                for (std::int64_t size : kSizes)
                    cases.push_back(make_case(*a, *b, *encodings, fn, key_bits, size));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quvelora_ab_bench: error: %s\n", e.what());
        return 1;
    }

    benchmark::AddCustomContext("library_a", opts.library_a);
    benchmark::AddCustomContext("library_b", opts.library_b);
    benchmark::AddCustomContext("label_a", opts.label_a);
    benchmark::AddCustomContext("label_b", opts.label_b);
    for (const auto& c : cases) {
        const std::string base = case_name(c->fn, c->key_bits, c->size) + "/";
        benchmark::RegisterBenchmark((base + "A").c_str(), run_library, a.get(), c.get());
        benchmark::RegisterBenchmark((base + "B").c_str(), run_library, b.get(), c.get());
        benchmark::RegisterBenchmark((base + "pair").c_str(), run_pair, a.get(), b.get(), c.get());
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
