// QUVELORA_UNROLL(n) asks the compiler to unroll the next loop n times, so
// that positions become constants that fold into addressing.
#ifndef QUVELORA_ENGINE_UNROLL_H
#define QUVELORA_ENGINE_UNROLL_H

#define QUVELORA_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define QUVELORA_UNROLL(n) QUVELORA_PRAGMA(unroll n)
#elif defined(__GNUC__)
#define QUVELORA_UNROLL(n) QUVELORA_PRAGMA(GCC unroll n)
#else
#define QUVELORA_UNROLL(n)
#endif

#endif
