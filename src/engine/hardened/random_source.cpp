#include "engine/hardened/random_source.h"

#include <cstring>

#include "engine/hardened/aes_stream.h"
#include "quvelora/chacha.h"
#include "quvelora/cpu.h"
#include "quvelora/wipe.h"

namespace quvelora {
namespace {

// runnable_kind is `kind` where this CPU runs it, else the fastest kind it
// runs.
stream_kind runnable_kind(stream_kind kind) {
#if QUVELORA_X86_64
    const bool aes = cpu_has_aes_stream();
    const bool avx2 = cpu_has_avx2();
    if (kind == stream_kind::chacha8) return kind;
    if (kind == stream_kind::aes128_ctr && aes) return kind;
    if (kind == stream_kind::chacha8_avx2 && avx2) return kind;
    if (aes) return stream_kind::aes128_ctr;
    return avx2 ? stream_kind::chacha8_avx2 : stream_kind::chacha8;
#else
    (void)kind;
    return stream_kind::chacha8;
#endif
}

}  // namespace

stream_random::stream_random(random_source& seed, stream_kind kind) noexcept
    : kind_(runnable_kind(kind)) {
    std::uint8_t bytes[32];
    seeded_ = seed.fill(bytes, sizeof bytes);
    for (int i = 0; i < 8; ++i)
        key_[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
                  static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                  static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                  static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    secure_wipe(bytes, sizeof bytes);
    start();
}

stream_random::stream_random(const std::uint32_t key[8], std::uint32_t nonce,
                             stream_kind kind) noexcept
    : nonce_{nonce, 0, 0}, seeded_(true), kind_(runnable_kind(kind)) {
    for (int i = 0; i < 8; ++i) key_[i] = key[i];
    start();
}

stream_random::~stream_random() {
    secure_wipe(key_, sizeof key_);
    secure_wipe(round_keys_, sizeof round_keys_);
    secure_wipe(base_, sizeof base_);
    // The counter-mode stream only ever writes the first block.
    secure_wipe(block_, kind_ == stream_kind::aes128_ctr ? kAesBlock : sizeof block_);
}

// start derives what the counter-mode stream computes from: the round keys
// of the key's first half, and the counter's base from its second half and
// the nonce.
void stream_random::start() noexcept {
#if QUVELORA_X86_64
    if (kind_ != stream_kind::aes128_ctr) return;
    std::uint8_t bytes[32];
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<std::uint8_t>(key_[i] >> (8 * b));
    for (int b = 0; b < 4; ++b)
        bytes[16 + 8 + b] ^= static_cast<std::uint8_t>(nonce_[0] >> (8 * b));
    aes128_expand(bytes, round_keys_);
    std::memcpy(base_, bytes + 16, sizeof base_);
    secure_wipe(bytes, sizeof bytes);
    used_ = kAesBlock;
#endif
}

// refill writes the next kBlocks ChaCha blocks to `out`.
void stream_random::refill(std::uint8_t* out) noexcept {
#if QUVELORA_X86_64
    if (kind_ == stream_kind::chacha8_avx2) {
        chacha_blocks8(key_, counter_, nonce_, out, kChaCha8Rounds);
        counter_ += kBlocks;
        return;
    }
#endif
    for (std::size_t b = 0; b < kBlocks; ++b)
        chacha_block(key_, counter_++, nonce_, out + 64 * b, kChaCha8Rounds);
}

// fill_aes is fill for the counter-mode stream, whose 2^64 blocks no call
// comes near: the rest of the last block, the whole blocks straight into
// `out`, and the start of one more.
void stream_random::fill_aes(std::uint8_t* out, std::size_t len) noexcept {
#if QUVELORA_X86_64
    const std::size_t kept = kAesBlock - used_;
    const std::size_t first = len < kept ? len : kept;
    std::memcpy(out, block_ + used_, first);
    secure_wipe(block_ + used_, first);
    used_ += first;
    out += first;
    len -= first;
    const std::size_t whole = len / kAesBlock;
    aes128_ctr_blocks(round_keys_, base_, aes_block_, out, whole);
    aes_block_ += whole;
    out += kAesBlock * whole;
    len -= kAesBlock * whole;
    if (len == 0) return;
    aes128_ctr_blocks(round_keys_, base_, aes_block_++, block_, 1);
    std::memcpy(out, block_, len);
    secure_wipe(block_, len);
    used_ = len;
#else
    (void)out;
    (void)len;
#endif
}

bool stream_random::fill(std::uint8_t* out, std::size_t len) noexcept {
    if (!seeded_) return false;
    if (kind_ == stream_kind::aes128_ctr) {
        fill_aes(out, len);
        return true;
    }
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
