// Provisioning: an AES key and a key-encoding file make a key blob.
#ifndef QUVELORA_PROVISION_KEY_BLOB_H
#define QUVELORA_PROVISION_KEY_BLOB_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/secret_bytes.h"
#include "key_encodings.h"
#include "quvelora/exports.h"

namespace quvelora::provision {

// A blob is made for one direction of the library's table sets.
using direction = ::quvelora::direction;

std::optional<direction> parse_direction(std::string_view text);

// make_key_blob expands the AES key, takes the equivalent inverse cipher's
// keys for `dir` == decrypt, encodes every round-key nibble as the table set
// of `encodings` expects at its position and round, and masks the result with
// `mask`; the blob is layout::blob_bytes_for_key_bits(8 * `key_len`) long. Empty when `key_len` is
// not 16, 24 or 32.
tools::secret_bytes make_key_blob(const key_encodings& encodings, direction dir,
                                  const std::uint8_t* key, std::size_t key_len,
                                  const std::uint8_t mask[3]);

// A blob's check value is the first kCheckValueBytes bytes of what its
// direction makes of an all-zero block under the AES key: AES_K(0) for an
// encrypting blob, AES^-1_K(0) for a decrypting one. It lets a caller tell
// that a blob, a library build and a direction belong together without
// knowing the key, and reveals 24 bits of one known block.
inline constexpr std::size_t kCheckValueBytes = 3;

// key_check_value computes the check value of the blob for `dir` from the
// plain AES key, wiping every intermediate block. False, with `out` left
// alone, when `key_len` is not 16, 24 or 32.
bool key_check_value(direction dir, const std::uint8_t* key, std::size_t key_len,
                     std::uint8_t out[kCheckValueBytes]);

}  // namespace quvelora::provision

#endif
