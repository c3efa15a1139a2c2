/*
 * Turns an AES key into a masked blob of encoded round keys, or into a short check value. Both
 * paths start with expand_key and fail on the key lengths it rejects. The blob path then takes the
 * key schedule and the encodings of the same direction, which have to match, while the check value
 * path runs the reference cipher on a zero block.
 */
#include "key_blob.h"

#include "aes_reference.h"
#include "quvelora/blob_layout.h"
#include "quvelora/wipe.h"

namespace quvelora::provision {

std::optional<direction> parse_direction(std::string_view text) {
    if (text == "encrypt") return direction::encrypt;
    if (text == "decrypt") return direction::decrypt;
    return std::nullopt;
}

tools::secret_bytes make_key_blob(const key_encodings& encodings, direction dir,
                                  const std::uint8_t* key, std::size_t key_len,
                                  const std::uint8_t mask[3]) {
    aes::round_keys expanded;
    if (!aes::expand_key(key, key_len, expanded)) return tools::secret_bytes();
    aes::round_keys inverse;
    const aes::round_keys* keys = &expanded;
    if (dir == direction::decrypt) {
        aes::inverse_cipher_keys(expanded, inverse);
        keys = &inverse;
    }
    const direction_encodings& enc =
        dir == direction::encrypt ? encodings.encrypt : encodings.decrypt;

    tools::secret_bytes blob(layout::blob_bytes(keys->rounds));
    // The mask itself is stored unmasked, followed by zeros up to the end of the header.
    for (std::size_t m = 0; m < layout::kMaskBytes; ++m) blob[m] = mask[m];
    for (std::size_t o = layout::kMaskBytes; o < layout::kBlobHeaderBytes; ++o) blob[o] = 0;
    for (int i = 0; i <= keys->rounds; ++i) {
        // The last round key is added by the final XOR tables, which expect
        // their own key encoding.
        const position_encodings& code = i == keys->rounds ? enc.final_key : enc.round_key;
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                const std::size_t o = layout::round_key_offset(i) + 4 * c + r;
                const std::uint8_t plain = keys->key[i][4 * c + r];
                // Key bytes lie in column order but encodings in row order: row 1, column 2 is key
                // byte 9 and position 6.
                const std::uint8_t* map = code[4 * r + c];
                const auto encoded =
                    static_cast<std::uint8_t>(map[plain >> 4] << 4 | map[plain & 15]);
                blob[o] = static_cast<std::uint8_t>(encoded ^ mask[layout::mask_index(o)]);
            }
        }
    }
    return blob;
}

bool key_check_value(direction dir, const std::uint8_t* key, std::size_t key_len,
                     std::uint8_t out[kCheckValueBytes]) {
    aes::round_keys keys;
    if (!aes::expand_key(key, key_len, keys)) return false;
    const std::uint8_t zero[16] = {};
    std::uint8_t block[16];
    // decrypt_block takes the encryption keys as well, so no inverse schedule is made here.
    if (dir == direction::encrypt)
        aes::encrypt_block(keys, zero, block);
    else
        aes::decrypt_block(keys, zero, block);
    for (std::size_t i = 0; i < kCheckValueBytes; ++i) out[i] = block[i];
    secure_wipe(block, sizeof block);
    return true;
}

}  // namespace quvelora::provision
