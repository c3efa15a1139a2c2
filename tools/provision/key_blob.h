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

}  // namespace quvelora::provision

#endif
