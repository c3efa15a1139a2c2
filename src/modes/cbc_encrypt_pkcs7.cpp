/*
 * Encrypts one caller buffer in CBC mode with PKCS#7 padding: the checks run first and yield the
 * round count, then the round keys are unmasked and a single pass covers the input and its pad.
 */
#include "engine/key_schedule.h"
#include "modes/call_checks.h"
#include "modes/chaining.h"
#include "modes/pkcs7.h"
#include "quvelora_dynamic.h"

using namespace quvelora;

extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_cbc_encrypt_pkcs7(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob, const std::uint8_t* iv) {
    if (iv == nullptr) return ERR_NULL_POINTER;
    std::int32_t rounds = 0;
    const std::int32_t status =
        begin_encrypt(in, in_len, out, out_len, key_bits, key_blob, padding::pkcs7, rounds);
    if (status != STATUS_OK) return status;

    round_key_schedule schedule;
    unmask_round_keys(key_blob, rounds, schedule.bytes);
    const auto len = static_cast<std::size_t>(in_len);
    // `*out_len` is trusted as a block count only after the checks pass: 20 input bytes with
    // `*out_len` at 32 give 2 blocks and a fill of 12.
    cbc_encrypt_all(in, len, out, static_cast<std::size_t>(*out_len) / 16, pkcs7_fill(len), iv,
                    schedule.bytes, rounds);
    return STATUS_OK;
}
