// The eight exported functions. Each names its mode and padding and nothing
// else; what they share is written once per direction: the checks in the
// order the public header documents, the call's engine_call (in the
// hardened build its one draw of randomness, before anything is unmasked or
// written), a copy of `iv`, the blob unmasked into a schedule that wipes
// itself on every return, and the mode's pass over the buffer
// (modes/modes.h), which calls the engine's block functions.
#include <cstddef>
#include <cstdint>

#include "engine/block.h"
#include "engine/key_schedule.h"
#include "modes/call_checks.h"
#include "modes/mode_iv.h"
#include "modes/modes.h"
#include "quvelora/exports.h"
#include "quvelora_dynamic.h"

namespace quvelora {
namespace {

// encrypt is the encrypting function of mode `M` and padding `P`.
template <cipher_mode M, padding P>
std::int32_t encrypt(const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out,
                     std::int32_t* out_len, std::int32_t key_bits, const std::uint8_t* key_blob,
                     iv_type<M> iv) {
    std::int32_t rounds = 0;
    // A failed check returns before the key blob or `iv` is read below. In CBC the `iv` copy reads
    // 16 bytes unconditionally, so a null pointer has to be rejected here.
    const std::int32_t status =
        begin_encrypt<M, P>(in, in_len, out, out_len, key_bits, key_blob, iv, rounds);
    if (status != STATUS_OK) return status;

    engine_call call;
    // `chain.get()` points into this object in CBC, so it must stay in scope until the pass over
    // the buffer ends.
    const saved_iv<M> chain(iv);
    round_key_schedule schedule;
    unmask_round_keys(key_blob, rounds, schedule.bytes);
    const auto len = static_cast<std::size_t>(in_len);
    // This must follow the checks, which settle the output length. 20 input bytes take 2 blocks
    // under either padding; 32 take 2 with zero fill but 3 with PKCS#7.
    const auto out_blocks = static_cast<std::size_t>(*out_len) / 16;
    // For PKCS#7, 20 bytes give a fill of 12 and 32 bytes give 16, the value of a whole pad block.
    const std::uint8_t fill = P == padding::pkcs7 ? pkcs7_fill(len) : 0;
    // The branch not taken is discarded at compile time; with ECB, `chain.get()` is a no_iv and
    // could not be passed as the pointer cbc_encrypt takes.
    if constexpr (M == cipher_mode::cbc)
        cbc_encrypt(call, in, len, out, out_blocks, fill, chain.get(), schedule.bytes, rounds);
    else
        ecb_encrypt(call, in, len, out, out_blocks, fill, schedule.bytes, rounds);
    return STATUS_OK;
}

// decrypt is the decrypting function of mode `M` and padding `P`. `*out_len`
// already holds `in_len` when the padding turns out bad.
template <cipher_mode M, padding P>
std::int32_t decrypt(const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out,
                     std::int32_t* out_len, std::int32_t key_bits, const std::uint8_t* key_blob,
                     iv_type<M> iv) {
    std::int32_t rounds = 0;
    // On success `rounds` holds the count that both the unmasking and the block functions need, so
    // they must not run before this.
    const std::int32_t status =
        begin_decrypt<M>(in, in_len, out, out_len, key_bits, key_blob, iv, rounds);
    if (status != STATUS_OK) return status;

    engine_call call;
    const saved_iv<M> chain(iv);
    round_key_schedule schedule;
    unmask_round_keys(key_blob, rounds, schedule.bytes);
    const auto len = static_cast<std::size_t>(in_len);
    if constexpr (P == padding::pkcs7) {
        // The result is signed so that -1 can report bad padding. 48 bytes ending in a count of 5
        // give 43.
        const std::int64_t plain =
            pkcs7_decrypt<M>(call, in, len, out, chain.get(), schedule.bytes, rounds);
        // Zero is a valid result: a single block whose count byte is 16 holds no data. Only
        // negative values are errors, and then `out` has not been written.
        if (plain < 0) return ERR_BAD_PADDING;
        *out_len = static_cast<std::int32_t>(plain);
    } else if constexpr (M == cipher_mode::cbc) {
        // The division would drop a partial block, so it relies on the checks having accepted only
        // multiples of 16. `*out_len` is not reduced here, because zero fill leaves no count to
        // remove.
        cbc_decrypt(call, in, out, len / 16, chain.get(), schedule.bytes, rounds);
    } else {
        // ECB blocks do not depend on each other, so the engine's multi-block function does the
        // whole job without `chain`.
        decrypt_blocks(call, in, out, len / 16, schedule.bytes, rounds);
    }
    return STATUS_OK;
}

}  // namespace
}  // namespace quvelora

using quvelora::cipher_mode;
using quvelora::no_iv;
using quvelora::padding;

// The number of zeros added is not recorded in the output: 20 bytes become 32, and a caller that
// needs the exact length back has to keep it.
extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_ecb_encrypt(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob) {
    return quvelora::encrypt<cipher_mode::ecb, padding::zero_fill>(in, in_len, out, out_len,
                                                                   key_bits, key_blob, no_iv{});
}

// Zeros added at encryption stay in the output, since they cannot be told from data that ends in
// zeros.
extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_ecb_decrypt(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob) {
    return quvelora::decrypt<cipher_mode::ecb, padding::zero_fill>(in, in_len, out, out_len,
                                                                   key_bits, key_blob, no_iv{});
}

// Each ciphertext block feeds the next, so a change in one plain block alters that block and those
// after it.
extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_cbc_encrypt(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob, const std::uint8_t* iv) {
    return quvelora::encrypt<cipher_mode::cbc, padding::zero_fill>(in, in_len, out, out_len,
                                                                   key_bits, key_blob, iv);
}

// A wrong `iv` is not reported: it garbles only the first 16 bytes, because later blocks are XORed
// with ciphertext taken from `in`.
extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_cbc_decrypt(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob, const std::uint8_t* iv) {
    return quvelora::decrypt<cipher_mode::cbc, padding::zero_fill>(in, in_len, out, out_len,
                                                                   key_bits, key_blob, iv);
}

// The output is 1 to 16 bytes longer than the input, so `out` needs spare room even for whole
// blocks: 32 bytes become 48.
extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_ecb_encrypt_pkcs7(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob) {
    return quvelora::encrypt<cipher_mode::ecb, padding::pkcs7>(in, in_len, out, out_len, key_bits,
                                                               key_blob, no_iv{});
}

// The plaintext length is known only once the last block is decrypted, so on success `*out_len` is
// lowered from `in_len` by the pad count.
extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_ecb_decrypt_pkcs7(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob) {
    return quvelora::decrypt<cipher_mode::ecb, padding::pkcs7>(in, in_len, out, out_len, key_bits,
                                                               key_blob, no_iv{});
}

// The pad block is chained like any other: 16 input bytes give 32, and the second block is sixteen
// bytes of 16 XORed with the first ciphertext block before encryption.
extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_cbc_encrypt_pkcs7(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob, const std::uint8_t* iv) {
    return quvelora::encrypt<cipher_mode::cbc, padding::pkcs7>(in, in_len, out, out_len, key_bits,
                                                               key_blob, iv);
}

// With a single 16-byte block the last block is also the first, so its count byte depends on `iv`
// and a wrong one can surface as ERR_BAD_PADDING.
extern "C" QUVELORA_DYNAMIC_API std::int32_t quvelora_dynamic_cbc_decrypt_pkcs7(
    const std::uint8_t* in, std::int32_t in_len, std::uint8_t* out, std::int32_t* out_len,
    std::int32_t key_bits, const std::uint8_t* key_blob, const std::uint8_t* iv) {
    return quvelora::decrypt<cipher_mode::cbc, padding::pkcs7>(in, in_len, out, out_len, key_bits,
                                                               key_blob, iv);
}
