// Generation of a table set: random nibble encodings drawn from a seed, and
// the twelve tables that compute AES through them.
#ifndef QUVELORA_TABLEGEN_GENERATOR_H
#define QUVELORA_TABLEGEN_GENERATOR_H

#include <array>
#include <cstdint>
#include <memory>

#include "common/sha256.h"
#include "provision/key_encodings.h"
#include "quvelora/table_layout.h"

namespace quvelora::tablegen {

struct direction_tables {
    std::array<std::uint8_t, kInputMapBytes> input_map{};
    std::array<std::uint8_t, kRoundXorBytes> round_xor{};
    std::array<std::uint8_t, kTboxBytes> tbox{};
    std::array<std::uint8_t, kFoldBytes> fold{};
    std::array<std::uint8_t, kFinalSubBytes> final_sub{};
    std::array<std::uint8_t, kFinalXorBytes> final_xor{};

    table_set view() const {
        return {input_map.data(), round_xor.data(), tbox.data(),
                fold.data(),      final_sub.data(), final_xor.data()};
    }
};

// generated_tables is one build's table set and the key encodings that
// provisioning needs for it. Everything is wiped when it is freed.
struct generated_tables {
    direction_tables encrypt;
    direction_tables decrypt;
    provision::key_encodings keys;
    ~generated_tables();
};

inline constexpr std::size_t kSeedBytes = 32;

// generate_tables draws every encoding from a ChaCha20 stream keyed by the
// seed, so the same seed always gives the same bytes.
std::unique_ptr<generated_tables> generate_tables(const std::uint8_t seed[kSeedBytes]);

// generate_identity_tables builds the set in which every encoding is the
// identity: plain table-driven AES, for known-answer tests only.
std::unique_ptr<generated_tables> generate_identity_tables();

// table_fingerprint is SHA-256 over both sets' tables in a fixed order; the
// key-encoding file carries it to name the set it belongs to.
tools::sha256_digest table_fingerprint(const table_set& encrypt, const table_set& decrypt);

}  // namespace quvelora::tablegen

#endif
