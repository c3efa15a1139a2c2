#include "common/chacha20_rng.h"

#include <stdexcept>

#include "quvelora/chacha.h"
#include "quvelora/wipe.h"

namespace quvelora::tools {
namespace {

std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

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
        chacha_block(key_.data(), counter_++, nonce_.data(), buffer_, kChaCha20Rounds);
        used_ = 0;
    }
    return buffer_[used_++];
}

std::uint32_t chacha20_rng::next_u32() {
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= std::uint32_t{next_byte()} << (8 * b);
    return v;
}

std::uint32_t chacha20_rng::uniform(std::uint32_t bound) {
    // Reject the top partial range of 2^32 so every residue is equally likely.
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;
    for (;;) {
        const std::uint32_t v = next_u32();
        if (v <= limit) return v % bound;
    }
}

}  // namespace quvelora::tools
