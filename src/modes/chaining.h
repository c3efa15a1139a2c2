// Whole-buffer ECB and CBC passes shared by the exported functions. Each
// takes an unmasked schedule and lengths that the call checks have already
// validated, and writes exactly the bytes it is asked for. They exist for
// both modes; `iv` is no_iv for ECB.
#ifndef QUVELORA_MODES_CHAINING_H
#define QUVELORA_MODES_CHAINING_H

#include <cstddef>
#include <cstdint>

#include "modes/mode_iv.h"
#include "quvelora/exports.h"

namespace quvelora {

// encrypt_all encrypts `in_len` bytes into `out_blocks` blocks of `out` in
// mode `M`. Blocks past the input are completed with `fill`: 0 for zero fill,
// the pad count for PKCS#7 (which always asks for one block more than it
// has). In CBC each plain block is XORed with the previous ciphertext block,
// or `iv` for the first.
template <cipher_mode M>
void encrypt_all(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                 std::size_t out_blocks, std::uint8_t fill, iv_type<M> iv,
                 const std::uint8_t* schedule, std::int32_t rounds);

// decrypt_all decrypts `count` whole blocks in mode `M`; `in` == `out` is
// allowed.
template <cipher_mode M>
void decrypt_all(const std::uint8_t* in, std::uint8_t* out, std::size_t count, iv_type<M> iv,
                 const std::uint8_t* schedule, std::int32_t rounds);

// decrypt_block_at decrypts block `index` of `in` in mode `M` into `block`
// without touching the output buffer; in CBC it undoes the chaining as well
// (the previous ciphertext block, or `iv` for block 0).
template <cipher_mode M>
void decrypt_block_at(const std::uint8_t* in, std::size_t index, iv_type<M> iv,
                      const std::uint8_t* schedule, std::int32_t rounds, std::uint8_t block[16]);

}  // namespace quvelora

#endif
