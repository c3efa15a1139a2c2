// Key blobs of the three key sizes, written once per test process for the
// command's tests to pass by file name.
#ifndef QUVELORA_TESTS_TOOLS_QUVELORA_KEY_SETS_H
#define QUVELORA_TESTS_TOOLS_QUVELORA_KEY_SETS_H

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace qvtest {

// key_set is an AES key and the files of its encrypting and decrypting blobs.
struct key_set {
    bytes key;
    std::string enc_blob, dec_blob;
};

// write_key_sets makes `dir` afresh and writes into it the blobs of one
// AES-128, one AES-192 and one AES-256 key drawn from `seed`, for this
// build's tables.
inline std::vector<key_set> write_key_sets(const std::filesystem::path& dir, std::uint64_t seed) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::mt19937_64 rng(seed);
    std::vector<key_set> sets;
    for (std::size_t len : {16u, 24u, 32u}) {
        key_set k;
        k.key = random_bytes(rng, len);
        const std::string stem = (dir / std::to_string(len * 8)).string();
        k.enc_blob = stem + ".encrypt.blob";
        k.dec_blob = stem + ".decrypt.blob";
        write_bytes(k.enc_blob,
                    make_blob(build_encodings(), quvelora::provision::direction::encrypt, k.key));
        write_bytes(k.dec_blob,
                    make_blob(build_encodings(), quvelora::provision::direction::decrypt, k.key));
        sets.push_back(std::move(k));
    }
    return sets;
}

}  // namespace qvtest

#endif
