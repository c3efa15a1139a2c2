/*
 * Produces a repeatable byte stream from a key and nonce with the ChaCha20 block function. The
 * generator loads both as little-endian words, then serves bytes from a 64-byte buffer that it
 * refills one block at a time under an increasing counter. Wider and bounded draws all go through
 * the single-byte path, so the order and kind of calls determine the values a caller sees.
 */
#include "chacha20.h"

#include <stdexcept>

#include "quvelora/wipe.h"

namespace quvelora::tools {
namespace {

std::uint32_t rotl(std::uint32_t v, int n) {
    // n must stay within 1 to 31, as a shift by 32 is undefined.
    return (v << n) | (v >> (32 - n));
}

void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b;
    d ^= a;
    d = rotl(d, 16);
    c += d;
    b ^= c;
    b = rotl(b, 12);
    a += b;
    d ^= a;
    d = rotl(d, 8);
    c += d;
    b ^= c;
    b = rotl(b, 7);
}

std::uint32_t load_le32(const std::uint8_t* p) {
    // Widening before the shift keeps a top byte of 0x80 or more out of signed int's sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

void chacha20_block(const std::array<std::uint32_t, 8>& key, std::uint32_t counter,
                    const std::array<std::uint32_t, 3>& nonce, std::uint8_t out[64]) {
    std::uint32_t init[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) init[4 + i] = key[i];
    init[12] = counter;
    for (int i = 0; i < 3; ++i) init[13 + i] = nonce[i];
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = init[i];
    // Each pass is a column round and then a diagonal round, so ten passes make 20 rounds.
    for (int round = 0; round < 10; ++round) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) {
        // Adding the input back stops the rounds from being run backwards to the key.
        const std::uint32_t v = x[i] + init[i];
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    secure_wipe(x, sizeof x);
    secure_wipe(init, sizeof init);
}

chacha20_rng::chacha20_rng(const std::uint8_t key[32], const std::uint8_t nonce[12]) {
    for (int i = 0; i < 8; ++i) key_[i] = load_le32(key + 4 * i);
    for (int i = 0; i < 3; ++i) nonce_[i] = load_le32(nonce + 4 * i);
}

chacha20_rng::~chacha20_rng() {
    secure_wipe(key_.data(), sizeof key_);
    secure_wipe(buffer_, sizeof buffer_);
}

std::uint8_t chacha20_rng::next_byte() {
    if (used_ == sizeof buffer_) {
        // 2^32 blocks are 256 GiB of keystream, far beyond any table set;
        // wrapping the counter would repeat it, so refuse instead.
        if (counter_ == UINT32_MAX) throw std::runtime_error("chacha20 keystream exhausted");
        chacha20_block(key_, counter_++, nonce_, buffer_);
        used_ = 0;
    }
    return buffer_[used_++];
}

std::uint32_t chacha20_rng::next_u32() {
    std::uint32_t v = 0;
    // The first byte drawn is the lowest: 01 02 03 04 gives 0x04030201.
    for (int b = 0; b < 4; ++b) v |= std::uint32_t{next_byte()} << (8 * b);
    return v;
}

std::uint32_t chacha20_rng::uniform(std::uint32_t bound) {
    // Reject the top partial range of 2^32 so every residue is equally likely.
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;
    // For bound 6, limit is 4294967291, leaving 4294967292 accepted values, exactly 6 * 715827882.
    // A power of two rejects nothing.
    for (;;) {
        const std::uint32_t v = next_u32();
        if (v <= limit) return v % bound;
    }
}

}  // namespace quvelora::tools
