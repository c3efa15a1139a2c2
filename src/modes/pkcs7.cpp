#include <cstring>

#include "engine/block.h"
#include "modes/modes.h"
#include "quvelora/wipe.h"

namespace quvelora {

template <cipher_mode M>
std::int64_t pkcs7_decrypt(engine_call& call, const std::uint8_t* in, std::size_t in_len,
                           std::uint8_t* out, [[maybe_unused]] iv_type<M> iv,
                           const std::uint8_t* schedule, std::int32_t rounds) {
    if (in_len == 0) return -1;
    const std::size_t blocks = in_len / 16;

    // The last block decides, before anything is written: a wrong key or a
    // damaged ciphertext must not leave half-decrypted data behind.
    alignas(16) std::uint8_t last[16];
    if constexpr (M == cipher_mode::cbc)
        cbc_decrypt_block_at(call, in, blocks - 1, iv, schedule, rounds, last);
    else
        decrypt_block(call, in + 16 * (blocks - 1), schedule, rounds, last);
    const std::size_t pad = last[15];
    if (pad == 0 || pad > 16) {
        secure_wipe(last, sizeof last);
        return -1;
    }

    // Writing the leading blocks in place overwrites nothing that `last`
    // still needs: it was decrypted from its own ciphertext and its
    // predecessor above.
    if constexpr (M == cipher_mode::cbc)
        cbc_decrypt(call, in, out, blocks - 1, iv, schedule, rounds);
    else
        decrypt_blocks(call, in, out, blocks - 1, schedule, rounds);
    std::memcpy(out + 16 * (blocks - 1), last, 16 - pad);
    secure_wipe(last, sizeof last);
    return static_cast<std::int64_t>(in_len - pad);
}

template std::int64_t pkcs7_decrypt<cipher_mode::ecb>(engine_call&, const std::uint8_t*,
                                                      std::size_t, std::uint8_t*,
                                                      iv_type<cipher_mode::ecb>,
                                                      const std::uint8_t*, std::int32_t);
template std::int64_t pkcs7_decrypt<cipher_mode::cbc>(engine_call&, const std::uint8_t*,
                                                      std::size_t, std::uint8_t*,
                                                      iv_type<cipher_mode::cbc>,
                                                      const std::uint8_t*, std::int32_t);

}  // namespace quvelora
