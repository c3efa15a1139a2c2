// ChaCha20's block function (RFC 8439), the one keystream of the project:
// the hardened library's per-call stream of decoys and lane choices, and the
// tools' generator of table encodings and secrets from a seed. Compiled
// without exceptions, so that the library can use it.
#ifndef QUVELORA_SHARED_CHACHA20_H
#define QUVELORA_SHARED_CHACHA20_H

#include <cstdint>

#include "quvelora/cpu.h"

namespace quvelora {

// chacha20_block writes keystream block `counter` of the 256-bit `key` and
// the 96-bit `nonce`, both as little-endian words, to the 64 bytes at `out`.
// Its working state is wiped before it returns.
void chacha20_block(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                    std::uint8_t out[64]) noexcept;

#if QUVELORA_X86_64
// chacha20_blocks8 is chacha20_block for the eight blocks `counter` ..
// `counter` + 7 at once, written one after the other to the 512 bytes at
// `out`, with AVX2: only where cpu_has_avx2(). `counter` + 7 must not wrap.
// Its registers are cleared on return.
void chacha20_blocks8(const std::uint32_t key[8], std::uint32_t counter,
                      const std::uint32_t nonce[3], std::uint8_t out[512]) noexcept;
#endif

}  // namespace quvelora

#endif
