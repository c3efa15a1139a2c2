// The key blob's layout and the key sizes and round counts it follows from.
// The library, the provisioning tools, the command and the fuzz targets take
// these facts from here and nowhere else.
#ifndef QUVELORA_SHARED_BLOB_LAYOUT_H
#define QUVELORA_SHARED_BLOB_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "quvelora_dynamic.h"

namespace quvelora::layout {

// A blob starts with three plain mask bytes and one byte that is never read.
inline constexpr std::size_t kMaskBytes = 3;
inline constexpr std::size_t kBlobHeaderBytes = 4;
inline constexpr std::size_t kRoundKeyBytes = 16;

// AES-256 has the most rounds; the per-call schedule has room for its keys.
inline constexpr int kMaxRounds = 14;
inline constexpr std::size_t kScheduleBytes = kRoundKeyBytes * (kMaxRounds + 1);

// rounds_for maps a key size in bits to the AES round count: 10, 12 or 14
// for 128, 192 or 256, and 0 for any other size.
constexpr int rounds_for(std::int64_t key_bits) {
    switch (key_bits) {
        case 128:
            return 10;
        case 192:
            return 12;
        case 256:
            return 14;
        default:
            return 0;
    }
}

// rounds_for_key_length is rounds_for for a key of `key_len` bytes.
constexpr int rounds_for_key_length(std::size_t key_len) {
    return key_len == 16 ? 10 : key_len == 24 ? 12 : key_len == 32 ? 14 : 0;
}

// round_key_offset is where round key `i` starts in a blob.
constexpr std::size_t round_key_offset(int i) {
    return kBlobHeaderBytes + kRoundKeyBytes * static_cast<std::size_t>(i);
}

// blob_bytes is the length of a blob for `rounds` rounds, which is also how
// many bytes the library reads: the header and `rounds` + 1 round keys.
constexpr std::size_t blob_bytes(int rounds) {
    return round_key_offset(rounds + 1);
}

// blob_bytes_for_key_bits is the blob length for a key size in bits: 180,
// 212 or 244, and 0 for a size that is not 128, 192 or 256.
constexpr std::size_t blob_bytes_for_key_bits(std::int64_t key_bits) {
    const int rounds = rounds_for(key_bits);
    return rounds == 0 ? 0 : blob_bytes(rounds);
}

// key_bits_for_blob is the key size in bits whose blob is `len` bytes long,
// or 0 when no key size has blobs of that length.
constexpr std::int32_t key_bits_for_blob(std::size_t len) {
    for (std::int32_t bits = 128; bits <= 256; bits += 64)
        if (blob_bytes_for_key_bits(bits) == len) return bits;
    return 0;
}

// mask_index is the mask byte that covers blob offset `o`: the stored byte
// is the encoded key byte XOR mask byte `o` mod 3.
constexpr std::size_t mask_index(std::size_t o) {
    return o % kMaskBytes;
}

static_assert(blob_bytes_for_key_bits(128) == 180 && blob_bytes_for_key_bits(192) == 212 &&
              blob_bytes_for_key_bits(256) == 244);

// The public header gives callers the same lengths as a macro.
constexpr bool header_blob_bytes_agree() {
    for (std::int64_t bits = -64; bits <= 512; ++bits)
        if (static_cast<std::size_t>(QUVELORA_DYNAMIC_KEY_BLOB_BYTES(bits)) !=
            blob_bytes_for_key_bits(bits))
            return false;
    return true;
}
static_assert(header_blob_bytes_agree());

}  // namespace quvelora::layout

#endif
