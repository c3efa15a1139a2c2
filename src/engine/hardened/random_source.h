// Where the hardened engine draws the randomness that hides real blocks
// among decoys: the operating system's CSPRNG, asked afresh on every call.
#ifndef QUVELORA_ENGINE_HARDENED_RANDOM_SOURCE_H
#define QUVELORA_ENGINE_HARDENED_RANDOM_SOURCE_H

#include <cstddef>
#include <cstdint>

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

// stream_random is ChaCha8 (quvelora/chacha.h, block counter from zero)
// keyed by 32 bytes drawn once from `seed` with nonce zero, or by the eight
// words at `key` with nonce `nonce` (one exported call's seed,
// engine/block.h), so that a call asks the operating system once instead of
// once per pass. Eight rounds, not twenty: the stream has to be
// unpredictable to whoever watches the calls, and no attack on ChaCha
// reaches eight rounds (the best published ones break seven, at a cost far
// beyond any computation); twenty took an eighth of a one-block call. It
// makes eight blocks at a time, with AVX2 where the CPU has it and `vector`
// is true (the same bytes either way). It lives on the stack of one call; key
// and unused keystream are wiped when it goes. fill fails for good when the
// seed could not be drawn.
class stream_random final : public random_source {
  public:
    explicit stream_random(random_source& seed, bool vector = true) noexcept;
    stream_random(const std::uint32_t key[8], std::uint32_t nonce, bool vector = true) noexcept;
    ~stream_random();
    stream_random(const stream_random&) = delete;
    stream_random& operator=(const stream_random&) = delete;

    bool fill(std::uint8_t* out, std::size_t len) noexcept override;

  private:
    static constexpr std::size_t kBlocks = 8;
    void refill(std::uint8_t* out) noexcept;

    std::uint32_t key_[8] = {};
    std::uint32_t counter_ = 0;
    std::uint32_t nonce_[3] = {};
    std::uint8_t block_[64 * kBlocks] = {};
    std::size_t used_ = sizeof block_;
    bool seeded_ = false;
    bool vector_ = false;
};

}  // namespace quvelora

#endif
