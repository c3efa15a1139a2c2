// Where the hardened engine draws the randomness that hides real blocks
// among decoys: the operating system's CSPRNG, asked afresh on every call.
#ifndef QUVELORA_ENGINE_HARDENED_RANDOM_SOURCE_H
#define QUVELORA_ENGINE_HARDENED_RANDOM_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "engine/hardened/aes_stream.h"
#include "quvelora/os_random.h"

namespace quvelora {

// random_source fills buffers with unpredictable bytes. fill returns false
// when it could not fill all `len` bytes; the buffer's contents are then
// undefined and must not be used.
class random_source {
  public:
    virtual bool fill(std::uint8_t* out, std::size_t len) noexcept = 0;

  protected:
    ~random_source() = default;
};

// os_random reads the operating system's CSPRNG (quvelora/os_random.h).
class os_random final : public random_source {
  public:
    bool fill(std::uint8_t* out, std::size_t len) noexcept override {
        return os_random_fill(out, len);
    }
};

// stream_kind names the generators of stream_random:
//  - chacha8: ChaCha8 (quvelora/chacha.h, block counter from zero), one
//    block after another;
//  - chacha8_avx2: the same bytes, eight blocks at a time with AVX2;
//  - aes128_ctr: AES-128 in counter mode (engine/hardened/aes_stream.h),
//    keyed by the first 16 bytes of the key, counting from the last 16 with
//    the nonce XORed into their bytes 8..11;
//  - fastest: aes128_ctr where the CPU has AES instructions and AVX2, else
//    chacha8_avx2 where it has AVX2, else chacha8.
// Where the CPU cannot run the kind asked for, the stream takes fastest.
enum class stream_kind { fastest, chacha8, chacha8_avx2, aes128_ctr };

// stream_random is the stream of `kind` keyed by 32 bytes drawn once from
// `seed` with nonce zero, or by the eight words at `key` (little-endian, as
// ChaCha takes them) with nonce `nonce` (one exported call's seed,
// engine/block.h), so that a call asks the operating system once instead of
// once per pass. Either stream has to be unpredictable to whoever watches
// the calls. ChaCha at eight rounds, not twenty: no attack on ChaCha reaches
// eight rounds (the best published ones break seven, at a cost far beyond
// any computation); twenty took an eighth of a one-block call. AES-128 in
// counter mode is the standard generator of its kind, and the AES unit
// makes the 1.3 KiB of a one-block call in under half of ChaCha8's time on
// AVX2. It lives on the stack of one call; key, round keys and unused
// keystream are wiped when it goes. fill fails for good when the seed
// could not be drawn.
class stream_random final : public random_source {
  public:
    explicit stream_random(random_source& seed, stream_kind kind = stream_kind::fastest) noexcept;
    stream_random(const std::uint32_t key[8], std::uint32_t nonce,
                  stream_kind kind = stream_kind::fastest) noexcept;
    ~stream_random();
    stream_random(const stream_random&) = delete;
    stream_random& operator=(const stream_random&) = delete;

    bool fill(std::uint8_t* out, std::size_t len) noexcept override;

    // kind is the generator the stream runs, never fastest.
    stream_kind kind() const noexcept { return kind_; }

  private:
    // A refill of ChaCha makes kBlocks blocks of 64 bytes; the counter counts
    // them. The counter-mode stream writes whole blocks of 16 bytes where
    // they go, and keeps only what is left of its last one in block_.
    static constexpr std::size_t kBlocks = 8;
    static constexpr std::size_t kAesBlock = 16;
    void start() noexcept;
    void refill(std::uint8_t* out) noexcept;
    void fill_aes(std::uint8_t* out, std::size_t len) noexcept;

    std::uint32_t key_[8] = {};
    std::uint32_t counter_ = 0;
    std::uint64_t aes_block_ = 0;
    std::uint32_t nonce_[3] = {};
    std::uint8_t round_keys_[kAesRoundKeyBytes];
    std::uint8_t base_[16];
    std::uint8_t block_[64 * kBlocks];
    std::size_t used_ = sizeof block_;
    bool seeded_ = false;
    stream_kind kind_ = stream_kind::chacha8;
};

}  // namespace quvelora

#endif
