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

namespace quvelora {

// cpu_has_bmi and cpu_has_avx2 read the feature bits that the compiler's
// runtime records when it is loaded; the library itself keeps no state.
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

}  // namespace quvelora

#endif
