// The CPU conditions of the x86-64 code: where it can be compiled at all,
// and which of its instruction sets the running CPU has. Every path that
// needs more than baseline x86-64 is compiled with a target attribute and
// chosen at run time, so one binary runs on every x86-64 CPU.
#ifndef QUVELORA_SHARED_CPU_H
#define QUVELORA_SHARED_CPU_H

// QUVELORA_X86_64 is 1 where the x86-64 paths are compiled: GCC or Clang
// (for their target attributes and __builtin_cpu_supports) on x86-64.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUVELORA_X86_64 1
#else
#define QUVELORA_X86_64 0
#endif

#include <cstdint>

namespace quvelora {

// cpu_has_bmi, cpu_has_avx2 and cpu_has_aes read the feature bits that the
// compiler's runtime records when it is loaded; the library itself keeps no
// state.
inline bool cpu_has_bmi() {
#if QUVELORA_X86_64
    return __builtin_cpu_supports("bmi");
#else
    return false;
#endif
}

inline bool cpu_has_avx2() {
#if QUVELORA_X86_64
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

inline bool cpu_has_aes() {
#if QUVELORA_X86_64
    return __builtin_cpu_supports("aes");
#else
    return false;
#endif
}

// The bits of XCR0 that say the operating system saves, and so lets a
// program use, the state of each register set: SSE (bit 1), the upper halves
// of the YMM registers (2), the opmask registers (5), the upper halves of
// ZMM0..15 (6) and ZMM16..31 (7).
inline constexpr std::uint64_t kXcr0Avx512State =
    (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);

// The CPU's AVX-512 feature bits that the VBMI path needs and the state the
// operating system enables, apart from each other so that the choice of a
// path can be tested on conditions this CPU does not have.
struct avx512_conditions {
    bool avx512f;
    bool avx512bw;
    bool avx512vbmi;
    std::uint64_t xcr0;
};

// avx512_usable is whether code with AVX-512 F, BW and VBMI runs under
// `c`: the CPU has all three and the operating system saves the opmask
// and ZMM state.
constexpr bool avx512_usable(const avx512_conditions& c) {
    return c.avx512f && c.avx512bw && c.avx512vbmi &&
           (c.xcr0 & kXcr0Avx512State) == kXcr0Avx512State;
}

// detected_avx512_conditions reads the feature bits as cpu_has_avx2 does and
// XCR0 with xgetbv, which only runs where the CPU reports AVX-512 F (whose
// report implies OSXSAVE, without which xgetbv faults); elsewhere XCR0 reads
// as 0.
inline avx512_conditions detected_avx512_conditions() {
#if QUVELORA_X86_64
    avx512_conditions c{__builtin_cpu_supports("avx512f") != 0,
                        __builtin_cpu_supports("avx512bw") != 0,
                        __builtin_cpu_supports("avx512vbmi") != 0, 0};
    if (c.avx512f) {
        std::uint32_t low = 0, high = 0;
        __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        c.xcr0 = static_cast<std::uint64_t>(high) << 32 | low;
    }
    return c;
#else
    return {false, false, false, 0};
#endif
}

// cpu_has_avx512vbmi is avx512_usable on this CPU and operating system.
inline bool cpu_has_avx512vbmi() {
    return avx512_usable(detected_avx512_conditions());
}

}  // namespace quvelora

#endif
