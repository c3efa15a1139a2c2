/*
 * Encrypts one caller buffer in ECB mode with zero fill: after the checks, whole blocks go
 * straight from `in` to `out`, and a partial last block goes through a zeroed local.
 */
#include <cstring>

#include "engine/block.h"
#include "engine/key_schedule.h"
#include "modes/call_frame.h"
#include "quvelora_dynamic.h"

using namespace quvelora;

extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_ecb_encrypt(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob) {
    std::int32_t rounds = 0;
    const std::int32_t status =
        begin_encrypt(in, in_len, out, out_len, key_bits, key_blob, padding::zero_fill, rounds);
    if (status != STATUS_OK) return status;

    round_key_schedule schedule;
    unmask_round_keys(key_blob, rounds, schedule.bytes);

    const std::size_t whole = static_cast<std::size_t>(in_len) / 16;
    const std::size_t rest = static_cast<std::size_t>(in_len) % 16;
    encrypt_blocks(in, out, whole, schedule.bytes, rounds);
    // A multiple of 16 gets no extra block: 32 bytes are 2 whole blocks, while 20 are 1 block and
    // a rest of 4.
    if (rest != 0) {
        std::uint8_t last[16] = {};
        std::memcpy(last, in + 16 * whole, rest);
        encrypt_block(last, schedule.bytes, rounds, out + 16 * whole);
        secure_wipe(last, sizeof last);
    }
    return STATUS_OK;
}
