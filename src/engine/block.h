// The block functions that the modes call: the AES cipher on the library's
// encryption tables and the equivalent inverse cipher on its decryption
// tables, for one block, for independent blocks and for CBC encryption's
// chain. In every one, `rounds` is 10, 12 or 14 and `schedule` holds
// `rounds` + 1 round keys (engine/key_schedule.h); nothing else is read. The
// default build defines them in engine/block.cpp, the hardened build in
// engine/hardened/block.cpp.
#ifndef QUVELORA_ENGINE_BLOCK_H
#define QUVELORA_ENGINE_BLOCK_H

#include <cstddef>
#include <cstdint>

namespace quvelora {

// encrypt_block and decrypt_block transform the 16 bytes at `in` into the
// 16 bytes at `out`. `in` is read completely before `out` is written, so
// they may be the same.
void encrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out);
void decrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out);

// encrypt_blocks and decrypt_blocks transform `count` independent blocks
// from `in` to `out`; `in` == `out` is allowed, other overlaps are not.
void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds);
void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds);

// encrypt_chain is CBC encryption's chain of `count` blocks: block i of `in`,
// XORed with output block i - 1 (with the 16 bytes at `iv` for the first),
// is encrypted into block i of `out`. `in` == `out` is allowed, other
// overlaps are not.
void encrypt_chain(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                   const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds);

}  // namespace quvelora

#endif
