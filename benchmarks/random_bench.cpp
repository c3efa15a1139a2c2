// The hardened build's one draw from the operating system per exported
// call, on its own: the getrandom system call for 32 bytes, made directly
// as the library makes it. Its time is a floor under every hardened call,
// whatever the engine does.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

void getrandom_32(benchmark::State& state) {
    std::uint8_t seed[32];
    for (auto _ : state) {
        if (syscall(SYS_getrandom, seed, sizeof seed, 0) != static_cast<long>(sizeof seed)) {
            state.SkipWithError("getrandom failed");
            break;
        }
        benchmark::DoNotOptimize(seed);
    }
}

}  // namespace

BENCHMARK(getrandom_32);

BENCHMARK_MAIN();
