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

// engine_call is what the block functions of one exported call share. It is
// made once per call, after the argument checks and before anything is
// unmasked or written. In the hardened build its constructor draws 32 bytes
// from the operating system and aborts the process if that is refused, so
// that a call without randomness stops before its first output byte; each
// block function then keys its stream (engine/hardened/random_source.h)
// with them and a nonce of its own from `next_nonce`, which nothing later in
// the call can make fail.
// The destructor wipes them. The default build draws nothing. Not to be
// shared between threads or calls.
struct engine_call {
    engine_call() noexcept;
    ~engine_call();
    engine_call(const engine_call&) = delete;
    engine_call& operator=(const engine_call&) = delete;

    std::uint32_t seed[8];
    std::uint32_t next_nonce;
};

// encrypt_block and decrypt_block transform the 16 bytes at `in` into the
// 16 bytes at `out`. `in` is read completely before `out` is written, so
// they may be the same.
void encrypt_block(engine_call& call, const std::uint8_t* in, const std::uint8_t* schedule,
                   std::int32_t rounds, std::uint8_t* out);
void decrypt_block(engine_call& call, const std::uint8_t* in, const std::uint8_t* schedule,
                   std::int32_t rounds, std::uint8_t* out);

// encrypt_blocks and decrypt_blocks transform `count` independent blocks
// from `in` to `out`; `in` == `out` is allowed, other overlaps are not.
void encrypt_blocks(engine_call& call, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds);
void decrypt_blocks(engine_call& call, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds);

// encrypt_chain is CBC encryption's chain of `count` blocks: block i of `in`,
// XORed with output block i - 1 (with the 16 bytes at `iv` for the first),
// is encrypted into block i of `out`. `in` == `out` is allowed, other
// overlaps are not.
void encrypt_chain(engine_call& call, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                   const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds);

}  // namespace quvelora

#endif
