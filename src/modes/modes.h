// ECB and CBC over the engine's block functions (engine/block.h), and
// PKCS#7 padding. Each function takes the exported call's engine_call, an
// unmasked schedule and lengths that the call checks (modes/call_checks.h)
// have already validated, and writes exactly the bytes it is asked for.
// `iv`, where there is one, must not overlap `out`: the exported functions
// pass a copy.
#ifndef QUVELORA_MODES_MODES_H
#define QUVELORA_MODES_MODES_H

#include <cstddef>
#include <cstdint>

#include "engine/block.h"
#include "modes/mode_iv.h"
#include "quvelora/exports.h"

namespace quvelora {

// ecb_encrypt encrypts `in_len` bytes into `out_blocks` blocks of `out`:
// the whole blocks of the input, then, when `out_blocks` asks for one more,
// the rest of the input completed with `fill` (0 for zero fill, the pad
// count for PKCS#7, which always asks for one block more than it has).
void ecb_encrypt(engine_call& call, const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                 std::size_t out_blocks, std::uint8_t fill, const std::uint8_t* schedule,
                 std::int32_t rounds);

// cbc_encrypt is ecb_encrypt with every plain block XORed with the previous
// ciphertext block, or with the 16 bytes at `iv` for the first.
void cbc_encrypt(engine_call& call, const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                 std::size_t out_blocks, std::uint8_t fill, const std::uint8_t* iv,
                 const std::uint8_t* schedule, std::int32_t rounds);

// cbc_decrypt decrypts `count` whole blocks; `in` == `out` is allowed, other
// overlaps are not. (ECB decryption is the engine's decrypt_blocks.)
void cbc_decrypt(engine_call& call, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                 const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds);

// cbc_decrypt_block_at decrypts block `index` of `in` into `block` without
// touching any output buffer, and undoes its chaining (the previous
// ciphertext block, or `iv` for block 0).
void cbc_decrypt_block_at(engine_call& call, const std::uint8_t* in, std::size_t index,
                          const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds,
                          std::uint8_t block[16]);

// pkcs7_fill is the pad byte, and the number of pad bytes, that follows
// `in_len` bytes: 16 - in_len mod 16, so a whole block of 16 after a
// multiple of 16.
constexpr std::uint8_t pkcs7_fill(std::size_t in_len) {
    return static_cast<std::uint8_t>(16 - in_len % 16);
}

// pkcs7_decrypt checks and removes the padding of the `in_len` bytes at
// `in` (a multiple of 16, at most `out`'s room) in mode `M`: it decrypts the
// last block into a local, and only when its count byte p is 1..16 does it
// decrypt the rest into `out` and write the first `in_len` - p bytes. A p of
// 16 or less always fits, because a non-empty `in_len` is at least 16. The
// other pad bytes are not compared, so padding whose filler differs from the
// count still decrypts. Returns the unpadded length, or -1 for empty input
// or bad padding with `out` untouched.
template <cipher_mode M>
std::int64_t pkcs7_decrypt(engine_call& call, const std::uint8_t* in, std::size_t in_len,
                           std::uint8_t* out, iv_type<M> iv, const std::uint8_t* schedule,
                           std::int32_t rounds);

}  // namespace quvelora

#endif
