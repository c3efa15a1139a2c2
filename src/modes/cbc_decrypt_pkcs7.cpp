/*
 * Exports one-call CBC decryption with PKCS#7 padding removal: the arguments are checked, the
 * round keys unmasked into a local schedule, and on success the unpadded length is stored in
 * `*out_len`.
 */
#include "engine/key_schedule.h"
#include "modes/call_checks.h"
#include "modes/pkcs7.h"
#include "quvelora_dynamic.h"

using namespace quvelora;

extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_cbc_decrypt_pkcs7(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob, const std::uint8_t* iv) {
    if (iv == nullptr) return ERR_NULL_POINTER;
    std::int32_t rounds = 0;
    const std::int32_t status = begin_decrypt(in, in_len, out, out_len, key_bits, key_blob, rounds);
    if (status != STATUS_OK) return status;

    round_key_schedule schedule;
    // Must follow the checks, which set `rounds`.
    unmask_round_keys(key_blob, rounds, schedule.bytes);
    const std::int64_t plain =
        pkcs7_decrypt(in, static_cast<std::size_t>(in_len), out, iv, schedule.bytes, rounds);
    // A negative result is a failure, not a length, so it must not reach `*out_len`.
    if (plain < 0) return ERR_BAD_PADDING;
    *out_len = static_cast<std::int32_t>(plain);
    return STATUS_OK;
}
