// The checks and length rules that every exported function shares, in the
// order the public header documents.
#ifndef QUVELORA_MODES_CALL_CHECKS_H
#define QUVELORA_MODES_CALL_CHECKS_H

#include <cstdint>

#include "modes/mode_iv.h"
#include "quvelora/blob_layout.h"
#include "quvelora/exports.h"
#include "quvelora_dynamic.h"

namespace quvelora {

// encrypted_length is the output length of an encrypting call, as the public
// header's macros give it to callers: in 64 bits, so that a length past
// INT32_MAX compares as too large instead of wrapping.
constexpr std::int64_t encrypted_length(std::int32_t in_len, padding pad) {
    if (pad == padding::pkcs7) return QUVELORA_DYNAMIC_ENCRYPT_PKCS7_OUT_LEN(in_len);
    return QUVELORA_DYNAMIC_ENCRYPT_OUT_LEN(in_len);
}

// check_arguments runs the checks that every function starts with: a null
// pointer (`iv` only where mode `M` has one), then a negative `in_len`.
template <cipher_mode M>
std::int32_t check_arguments(const std::uint8_t* in, std::int32_t in_len, const std::uint8_t* out,
                             const std::int32_t* out_len, const std::uint8_t* key_blob,
                             iv_type<M> iv) {
    if (iv_missing<M>(iv) || in == nullptr || out == nullptr || out_len == nullptr ||
        key_blob == nullptr)
        return ERR_NULL_POINTER;
    if (in_len < 0) return ERR_INVALID_LENGTH;
    return STATUS_OK;
}

// begin_encrypt runs the checks of the encrypting function of mode `M` and
// padding `P`; on STATUS_OK it has stored the output length in `*out_len` and
// set `rounds`.
template <cipher_mode M, padding P>
std::int32_t begin_encrypt(const std::uint8_t* in, std::int32_t in_len, const std::uint8_t* out,
                           std::int32_t* out_len, std::int32_t key_bits,
                           const std::uint8_t* key_blob, iv_type<M> iv, std::int32_t& rounds) {
    const std::int32_t first = check_arguments<M>(in, in_len, out, out_len, key_blob, iv);
    if (first != STATUS_OK) return first;
    rounds = layout::rounds_for(key_bits);
    if (rounds == 0) return ERR_KEY_BITS;
    const std::int64_t produced = encrypted_length(in_len, P);
    if (produced > *out_len) return ERR_OUTPUT_TOO_SMALL;
    *out_len = static_cast<std::int32_t>(produced);
    return STATUS_OK;
}

// begin_decrypt runs the checks of the decrypting functions of mode `M`.
// `*out_len` is set to `in_len` before the key size is checked, so
// ERR_KEY_BITS leaves it there.
template <cipher_mode M>
std::int32_t begin_decrypt(const std::uint8_t* in, std::int32_t in_len, const std::uint8_t* out,
                           std::int32_t* out_len, std::int32_t key_bits,
                           const std::uint8_t* key_blob, iv_type<M> iv, std::int32_t& rounds) {
    const std::int32_t first = check_arguments<M>(in, in_len, out, out_len, key_blob, iv);
    if (first != STATUS_OK) return first;
    if (in_len % 16 != 0) return ERR_LENGTH_NOT_MULTIPLE;
    if (in_len > *out_len) return ERR_OUTPUT_TOO_SMALL;
    *out_len = in_len;
    rounds = layout::rounds_for(key_bits);
    if (rounds == 0) return ERR_KEY_BITS;
    return STATUS_OK;
}

}  // namespace quvelora

#endif
