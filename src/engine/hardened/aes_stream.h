// The hardened stream on CPUs with AES instructions: AES-128 in counter
// mode, which the AES unit computes in under half the time of ChaCha8 on
// AVX2 (engine/hardened/random_source.h). This is the CPU's own AES under
// a key drawn for one call, the standard counter-mode generator; nothing of
// the white-box tables goes through it.
#ifndef QUVELORA_ENGINE_HARDENED_AES_STREAM_H
#define QUVELORA_ENGINE_HARDENED_AES_STREAM_H

#include <cstddef>
#include <cstdint>

#include "quvelora/cpu.h"

namespace quvelora {

// cpu_has_aes_stream is whether this CPU runs the functions below: AES
// instructions, and AVX2, whose encoding they use so that they mix with the
// passes' vector code without a change of register state.
inline bool cpu_has_aes_stream() {
    return cpu_has_aes() && cpu_has_avx2();
}

// kAesRoundKeyBytes is the size of an expanded AES-128 key: 11 round keys.
inline constexpr std::size_t kAesRoundKeyBytes = 11 * 16;

#if QUVELORA_X86_64

// aes128_expand writes the round keys of the AES-128 key at `key` (16 bytes)
// to the kAesRoundKeyBytes bytes at `round_keys`. Only where
// cpu_has_aes_stream(); its registers are cleared on return.
void aes128_expand(const std::uint8_t key[16], std::uint8_t round_keys[kAesRoundKeyBytes]) noexcept;

// aes128_ctr_blocks writes the `count` counter blocks `first` ..
// `first` + `count` - 1 under `round_keys` to the 16 `count` bytes at `out`:
// block i is AES-128 of the 16 bytes at `base` with i, as a little-endian
// 64-bit number, XORed into its first eight bytes. Only where
// cpu_has_aes_stream(); its registers are cleared on return.
void aes128_ctr_blocks(const std::uint8_t round_keys[kAesRoundKeyBytes],
                       const std::uint8_t base[16], std::uint64_t first, std::uint8_t* out,
                       std::size_t count) noexcept;

#endif

}  // namespace quvelora

#endif
