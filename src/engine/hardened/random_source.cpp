#include "engine/hardened/random_source.h"

#include <cstring>

#include "quvelora/chacha.h"
#include "quvelora/cpu.h"
#include "quvelora/wipe.h"

namespace quvelora {

stream_random::stream_random(random_source& seed, bool vector) noexcept
    : vector_(vector && cpu_has_avx2()) {
    std::uint8_t bytes[32];
    seeded_ = seed.fill(bytes, sizeof bytes);
    for (int i = 0; i < 8; ++i)
        key_[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
                  static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                  static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                  static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    secure_wipe(bytes, sizeof bytes);
}

stream_random::stream_random(const std::uint32_t key[8], std::uint32_t nonce, bool vector) noexcept
    : nonce_{nonce, 0, 0}, seeded_(true), vector_(vector && cpu_has_avx2()) {
    for (int i = 0; i < 8; ++i) key_[i] = key[i];
}

stream_random::~stream_random() {
    secure_wipe(key_, sizeof key_);
    secure_wipe(block_, sizeof block_);
}

// refill writes the next kBlocks keystream blocks to `out`.
void stream_random::refill(std::uint8_t* out) noexcept {
#if QUVELORA_X86_64
    if (vector_) {
        chacha_blocks8(key_, counter_, nonce_, out, kChaCha8Rounds);
        counter_ += kBlocks;
        return;
    }
#endif
    for (std::size_t b = 0; b < kBlocks; ++b)
        chacha_block(key_, counter_++, nonce_, out + 64 * b, kChaCha8Rounds);
}

bool stream_random::fill(std::uint8_t* out, std::size_t len) noexcept {
    if (!seeded_) return false;
    while (len > 0) {
        if (used_ == sizeof block_) {
            // 2^32 blocks of 64 bytes are far more than one call asks for,
            // but a wrapped counter would repeat the stream: refuse instead.
            if (counter_ > 0xFFFFFFFFu - kBlocks) return false;
            if (len >= sizeof block_) {
                refill(out);
                out += sizeof block_;
                len -= sizeof block_;
                continue;
            }
            refill(block_);
            used_ = 0;
        }
        const std::size_t take = len < sizeof block_ - used_ ? len : sizeof block_ - used_;
        std::memcpy(out, block_ + used_, take);
        secure_wipe(block_ + used_, take);
        used_ += take;
        out += take;
        len -= take;
    }
    return true;
}

}  // namespace quvelora
