/*
 * Encrypts a buffer block by block without chaining, building a final completed block in a local
 * that is wiped afterwards.
 */
#include <cstring>

#include "engine/block.h"
#include "modes/modes.h"
#include "quvelora/wipe.h"

namespace quvelora {

void ecb_encrypt(engine_call& call, const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                 std::size_t out_blocks, std::uint8_t fill, const std::uint8_t* schedule,
                 std::int32_t rounds) {
    const std::size_t whole = in_len / 16;
    encrypt_blocks(call, in, out, whole, schedule, rounds);
    if (out_blocks == whole) return;
    alignas(16) std::uint8_t last[16];
    // Filling first lets the copy replace only the leading bytes: 20 input bytes with fill 12
    // leave 4 data bytes and 12 pad bytes.
    std::memset(last, fill, 16);
    std::memcpy(last, in + 16 * whole, in_len % 16);
    encrypt_block(call, last, schedule, rounds, out + 16 * whole);
    secure_wipe(last, sizeof last);
}

}  // namespace quvelora
