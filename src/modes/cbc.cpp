#include <cstring>

#include "engine/block.h"
#include "modes/modes.h"
#include "quvelora/wipe.h"

namespace quvelora {
namespace {

// CBC decryption in place goes through a stack buffer of this many blocks,
// so the ciphertext that chains the next block is still there when it is
// needed. Each chunk is one bulk call, which collects its key columns and
// wipes its stack: with 64-block chunks (one AVX-512 pass, two narrow AVX2
// ones) in-place decryption of 1 MiB ran at two thirds of the speed of
// separate buffers on both paths, with 256 within a few per cent; the
// quvelora command decrypts in place.
constexpr std::size_t kInPlaceChunkBlocks = 256;

void xor_block(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b) {
    for (int i = 0; i < 16; ++i) dst[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

}  // namespace

// The chain of whole blocks is one engine call; the completed last block,
// if any, is chained to the one before.
void cbc_encrypt(engine_call& call, const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                 std::size_t out_blocks, std::uint8_t fill, const std::uint8_t* iv,
                 const std::uint8_t* schedule, std::int32_t rounds) {
    const std::size_t whole = in_len / 16;
    encrypt_chain(call, in, out, whole, iv, schedule, rounds);
    if (out_blocks == whole) return;
    alignas(16) std::uint8_t last[16];
    std::memset(last, fill, 16);
    std::memcpy(last, in + 16 * whole, in_len % 16);
    xor_block(last, last, whole == 0 ? iv : out + 16 * (whole - 1));
    encrypt_block(call, last, schedule, rounds, out + 16 * whole);
    secure_wipe(last, sizeof last);
}

// Every block decrypts independently, so the blocks go through the engine's
// bulk path and the chaining is undone around it.
void cbc_decrypt(engine_call& call, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                 const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds) {
    if (count == 0) return;
    if (in != out) {
        // Decrypt everything, then undo the chaining from the end so that
        // each XOR reads ciphertext `in` still holds.
        decrypt_blocks(call, in, out, count, schedule, rounds);
        for (std::size_t i = count; i-- > 1;)
            xor_block(out + 16 * i, out + 16 * i, in + 16 * (i - 1));
        xor_block(out, out, iv);
        return;
    }

    // In place, writing a plain block overwrites the ciphertext that chains
    // the next one, so that ciphertext is saved first.
    alignas(16) std::uint8_t saved[16];
    alignas(16) std::uint8_t next[16];
    alignas(16) std::uint8_t plain[kInPlaceChunkBlocks * 16];
    std::memcpy(saved, iv, 16);
    for (std::size_t first = 0; first < count; first += kInPlaceChunkBlocks) {
        const std::size_t n =
            count - first < kInPlaceChunkBlocks ? count - first : kInPlaceChunkBlocks;
        std::uint8_t* chunk = out + 16 * first;
        decrypt_blocks(call, chunk, plain, n, schedule, rounds);
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(next, chunk + 16 * i, 16);
            xor_block(chunk + 16 * i, plain + 16 * i, saved);
            std::memcpy(saved, next, 16);
        }
    }
    secure_wipe(plain, sizeof plain);
    secure_wipe(saved, sizeof saved);
    secure_wipe(next, sizeof next);
}

void cbc_decrypt_block_at(engine_call& call, const std::uint8_t* in, std::size_t index,
                          const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds,
                          std::uint8_t block[16]) {
    decrypt_block(call, in + 16 * index, schedule, rounds, block);
    xor_block(block, block, index == 0 ? iv : in + 16 * (index - 1));
}

}  // namespace quvelora
