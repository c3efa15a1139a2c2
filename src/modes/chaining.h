// Whole-buffer ECB and CBC passes shared by the exported functions. Each
// takes an unmasked schedule and lengths that the call checks have already
// validated, and writes exactly the bytes it is asked for.
#ifndef QUVELORA_MODES_CHAINING_H
#define QUVELORA_MODES_CHAINING_H

#include <cstddef>
#include <cstdint>

namespace quvelora {

// ecb_encrypt_all encrypts `in_len` bytes into `out_blocks` blocks of `out`.
// Blocks past the input are completed with `fill`: 0 for zero fill, the pad
// count for PKCS#7 (which always asks for one block more than it has).
void ecb_encrypt_all(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                     std::size_t out_blocks, std::uint8_t fill, const std::uint8_t* schedule,
                     std::int32_t rounds);

// cbc_encrypt_all is ecb_encrypt_all with each plain block XORed with the
// previous ciphertext block, or `iv` for the first.
void cbc_encrypt_all(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                     std::size_t out_blocks, std::uint8_t fill, const std::uint8_t* iv,
                     const std::uint8_t* schedule, std::int32_t rounds);

// cbc_decrypt_blocks decrypts `count` whole blocks in CBC mode; `in` == `out`
// is allowed.
void cbc_decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                        const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds);

// decrypt_block_at decrypts block `index` of `in` into `block` without
// touching the output buffer; with a non-null `iv` it undoes the CBC
// chaining as well (the previous ciphertext block, or `iv` for block 0).
void decrypt_block_at(const std::uint8_t* in, std::size_t index, const std::uint8_t* iv,
                      const std::uint8_t* schedule, std::int32_t rounds, std::uint8_t block[16]);

}  // namespace quvelora

#endif
