// Throughput of the eight exported functions for every key size and a range
// of buffer sizes, next to two baselines in the same run:
//   reference  the step-by-step engine running the same mode,
//   openssl    OpenSSL's EVP AES in the same mode.
// Benchmark names are <function>/aes<bits>/<bytes>/<engine>; scripts/bench.sh
// turns the JSON output into ratios and a chart.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "evp/evp_aes.h"
#include "provision/key_blob.h"
#include "quvelora/blob_layout.h"
#include "quvelora_dynamic.h"
#include "support/export_table.h"
#include "support/reference_engine/reference_block.h"
#include "support/test_support.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using quvelora::provision::direction;

using mode = qvtest::export_entry;
constexpr const auto& kModes = qvtest::kExportTable;

constexpr int kKeyBits[] = {128, 192, 256};
constexpr std::int64_t kSizes[] = {16, 256, 4096, 65536, 1 << 20};

// One benchmark's inputs: a random key and IV, the key blob for the mode's
// direction, and an input of `size` bytes that the mode accepts (for the
// decrypting functions a ciphertext made by the library, so that PKCS#7
// padding checks pass).
struct fixture {
    bytes key, iv, blob, in, out;
    int rounds;

    fixture(const mode& m, int key_bits, std::int64_t size) {
        std::mt19937_64 rng(static_cast<std::uint64_t>(key_bits * 1000003 + size));
        auto random = [&](std::size_t n) {
            bytes b(n);
            for (auto& x : b) x = static_cast<std::uint8_t>(rng());
            return b;
        };
        key = random(static_cast<std::size_t>(key_bits / 8));
        iv = random(16);
        rounds = quvelora::layout::rounds_for(key_bits);
        const std::uint8_t mask[3] = {0x5A, 0xC3, 0x96};
        auto make = [&](direction d) {
            const auto b = quvelora::provision::make_key_blob(qvtest::build_encodings(), d,
                                                              key.data(), key.size(), mask);
            return bytes(b.data(), b.data() + b.size());
        };
        blob = make(m.encrypting ? direction::encrypt : direction::decrypt);
        const auto n = static_cast<std::size_t>(size);
        if (m.encrypting) {
            in = random(n);
        } else {
            // Encrypt with the matching encrypting function: for PKCS#7 one
            // byte less, which pads to exactly `size` bytes.
            const mode* enc = nullptr;
            for (const mode& e : kModes)
                if (e.encrypting && e.cbc == m.cbc && e.pkcs7 == m.pkcs7) enc = &e;
            const bytes enc_blob = make(direction::encrypt);
            const bytes plain = random(m.pkcs7 ? n - 1 : n);
            in.resize(n + 16);
            std::int32_t len = static_cast<std::int32_t>(in.size());
            if (enc->call(plain.data(), static_cast<std::int32_t>(plain.size()), in.data(), &len,
                          key_bits, enc_blob.data(), iv.data()) != STATUS_OK)
                throw std::runtime_error("could not make the benchmark ciphertext");
            in.resize(static_cast<std::size_t>(len));
        }
        out.resize(n + 16);
    }
};

void run_library(benchmark::State& state, const mode& m, int key_bits, std::int64_t size) {
    fixture f(m, key_bits, size);
    for (auto _ : state) {
        std::int32_t out_len = static_cast<std::int32_t>(f.out.size());
        const std::int32_t status =
            m.call(f.in.data(), static_cast<std::int32_t>(f.in.size()), f.out.data(), &out_len,
                   key_bits, f.blob.data(), f.iv.data());
        if (status != STATUS_OK) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The reference engine running the mode as the exported function does:
// unmask the blob into row order, then the block loop with its chaining,
// fill and padding check.
void reference_call(const mode& m, const fixture& f, const std::uint8_t* in, std::size_t len,
                    std::uint8_t* out) {
    namespace layout = quvelora::layout;
    std::uint8_t schedule[layout::kScheduleBytes];
    for (int i = 0; i <= f.rounds; ++i)
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t r = 0; r < 4; ++r) {
                const std::size_t o = layout::round_key_offset(i) + 4 * c + r;
                schedule[16 * static_cast<std::size_t>(i) + 4 * r + c] =
                    static_cast<std::uint8_t>(f.blob[o] ^ f.blob[layout::mask_index(o)]);
            }
    const quvelora::table_set& tables =
        m.encrypting ? quvelora::encrypt_tables : quvelora::decrypt_tables;
    const auto shift = m.encrypting ? quvelora::row_shift::left : quvelora::row_shift::right;
    std::uint8_t block[16];
    if (m.encrypting) {
        const std::size_t blocks = m.pkcs7 ? len / 16 + 1 : (len + 15) / 16;
        const auto fill = m.pkcs7 ? static_cast<std::uint8_t>(16 - len % 16) : std::uint8_t{0};
        const std::uint8_t* chain = f.iv.data();
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t have = len - 16 * b < 16 ? len - 16 * b : 16;
            std::memset(block, fill, 16);
            std::memcpy(block, in + 16 * b, b * 16 < len ? have : 0);
            if (m.cbc)
                for (int i = 0; i < 16; ++i)
                    block[i] = static_cast<std::uint8_t>(block[i] ^ chain[i]);
            quvelora::reference_transform_block(tables, shift, block, schedule, f.rounds,
                                                out + 16 * b);
            chain = out + 16 * b;
        }
    } else {
        for (std::size_t b = 0; b < len / 16; ++b) {
            quvelora::reference_transform_block(tables, shift, in + 16 * b, schedule, f.rounds,
                                                out + 16 * b);
            if (m.cbc) {
                const std::uint8_t* chain = b == 0 ? f.iv.data() : in + 16 * (b - 1);
                for (int i = 0; i < 16; ++i)
                    out[16 * b + i] = static_cast<std::uint8_t>(out[16 * b + i] ^ chain[i]);
            }
        }
        if (m.pkcs7 && (out[len - 1] == 0 || out[len - 1] > 16))
            throw std::runtime_error("reference engine found bad padding");
    }
}

void run_reference(benchmark::State& state, const mode& m, int key_bits, std::int64_t size) {
    fixture f(m, key_bits, size);
    for (auto _ : state) {
        reference_call(m, f, f.in.data(), f.in.size(), f.out.data());
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// OpenSSL gets a fresh key setup per call, as the library unmasks its blob
// on every call.
void run_openssl(benchmark::State& state, const mode& m, int key_bits, std::int64_t size) {
    fixture f(m, key_bits, size);
    qvevp::context ctx;
    const qvevp::aes_call call{qvtest::direction_of(m), qvtest::mode_of(m), qvtest::padding_of(m)};
    for (auto _ : state) {
        std::size_t n = 0;
        if (!ctx.run(call, f.key.data(), f.key.size(), f.iv.data(), f.in.data(), f.in.size(),
                     f.out.data(), n)) {
            state.SkipWithError("OpenSSL failed");
            break;
        }
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// Non-multiples of 16 are not benchmarked, so zero fill never changes the
// length and every engine processes the same bytes.
const bool kRegistered = [] {
    for (const mode& m : kModes) {
        for (int key_bits : kKeyBits) {
            for (std::int64_t size : kSizes) {
                const std::string base = std::string(m.name) + "/aes" + std::to_string(key_bits) +
                                         "/" + std::to_string(size) + "/";
                benchmark::RegisterBenchmark((base + "quvelora").c_str(), run_library, m, key_bits,
                                             size);
                benchmark::RegisterBenchmark((base + "reference").c_str(), run_reference, m,
                                             key_bits, size);
                benchmark::RegisterBenchmark((base + "openssl").c_str(), run_openssl, m, key_bits,
                                             size);
            }
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
