// The ChaCha block function (RFC 8439's layout: a 32-bit block counter and a
// 96-bit nonce), the one keystream of the project, at two round counts:
//  - kChaCha20Rounds, ChaCha20 itself: the tools' generator of table
//    encodings and secrets from a seed, whose output is stored and must
//    stay what it was;
//  - kChaCha8Rounds: the hardened library's per-call stream of decoys,
//    lane choices and masks, drawn afresh for every call and never stored
//    (engine/hardened/random_source.h says why eight rounds are enough).
// Compiled without exceptions, so that the library can use it.
#ifndef QUVELORA_SHARED_CHACHA_H
#define QUVELORA_SHARED_CHACHA_H

#include <cstdint>

#include "quvelora/cpu.h"

namespace quvelora {

inline constexpr int kChaCha20Rounds = 20;
inline constexpr int kChaCha8Rounds = 8;

// chacha_block writes keystream block `counter` of ChaCha with `rounds`
// rounds (an even number, at least 2), the 256-bit `key` and the 96-bit
// `nonce`, both as little-endian words, to the 64 bytes at `out`. Its
// working state is wiped before it returns.
void chacha_block(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                  std::uint8_t out[64], int rounds) noexcept;

#if QUVELORA_X86_64
// chacha_blocks8 is chacha_block for the eight blocks `counter` ..
// `counter` + 7 at once, written one after the other to the 512 bytes at
// `out`, with AVX2: only where cpu_has_avx2(). `counter` + 7 must not wrap.
// Its registers are cleared on return.
void chacha_blocks8(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                    std::uint8_t out[512], int rounds) noexcept;
#endif

}  // namespace quvelora

#endif
