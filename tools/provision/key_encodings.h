// The key-encoding file: the secret half of a table set that provisioning
// needs. It holds the nibble encodings in which the tables expect round keys,
// for both directions, and the fingerprint of the table set it belongs to.
#ifndef QUVELORA_PROVISION_KEY_ENCODINGS_H
#define QUVELORA_PROVISION_KEY_ENCODINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/sha256.h"

namespace quvelora::provision {

// A nibble encoding per block_state position: encode[p][x] is the encoded
// form of plain nibble x at position p.
using position_encodings = std::uint8_t[16][16];

struct direction_encodings {
    position_encodings round_key;  // round keys 0 .. Nr - 1
    position_encodings final_key;  // round key Nr
};

struct key_encodings {
    tools::sha256_digest fingerprint{};
    direction_encodings encrypt{};
    direction_encodings decrypt{};

    key_encodings() = default;
    key_encodings(const key_encodings&) = default;
    key_encodings& operator=(const key_encodings&) = default;
    ~key_encodings();
};

// File layout, all fixed size:
//   0     8  magic "QVKEYENC"
//   8     4  format version, little endian (1)
//   12    4  reserved, zero
//   16   32  fingerprint of the table set (SHA-256 over both sets' tables)
//   48  1024 encrypt round_key, encrypt final_key, decrypt round_key,
//            decrypt final_key; 16 positions of 16 nibbles each
//   1072 32  SHA-256 of bytes 0 .. 1071
inline constexpr std::size_t kKeyEncodingFileBytes = 1104;
inline constexpr std::uint32_t kKeyEncodingVersion = 1;

std::vector<std::uint8_t> serialize(const key_encodings& encodings);

// parse_key_encodings checks magic, version, size, the reserved bytes,
// checksum and that every encoding is a permutation of 0..15; false with a
// message otherwise.
bool parse_key_encodings(const std::uint8_t* data, std::size_t len, key_encodings& out,
                         std::string& error);

bool load_key_encodings(const std::string& path, key_encodings& out, std::string& error);
// save_key_encodings writes the file owner-only and all at once.
bool save_key_encodings(const std::string& path, const key_encodings& encodings,
                        std::string& error);

}  // namespace quvelora::provision

#endif
