// PKCS#7 padding: the count byte that encryption appends and decryption
// checks before it writes anything.
#ifndef QUVELORA_MODES_PKCS7_H
#define QUVELORA_MODES_PKCS7_H

#include <cstddef>
#include <cstdint>

#include "modes/mode_iv.h"
#include "quvelora/exports.h"

namespace quvelora {

// pkcs7_fill is the pad byte, and the number of pad bytes, that follows
// `in_len` bytes: 16 - in_len mod 16, so a whole block of 16 after a
// multiple of 16.
constexpr std::uint8_t pkcs7_fill(std::size_t in_len) {
    return static_cast<std::uint8_t>(16 - in_len % 16);
}

// pkcs7_decrypt checks and removes the padding of the `in_len` bytes at
// `in` (a multiple of 16, at most `out`'s room) in mode `M`: it decrypts the
// last block into a local, and only when its count byte p is 1..16 does it
// decrypt the rest into `out` and write the first `in_len` - p bytes. A p of
// 16 or less always fits, because a non-empty `in_len` is at least 16. The
// other pad bytes are not compared, so padding whose filler differs from the
// count still decrypts. Returns the unpadded length, or -1 for empty input
// or bad padding with `out` untouched.
template <cipher_mode M>
std::int64_t pkcs7_decrypt(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                           iv_type<M> iv, const std::uint8_t* schedule, std::int32_t rounds);

}  // namespace quvelora

#endif
