// ChaCha20 (RFC 8439, quvelora/chacha.h) as a deterministic random
// generator for secrets.
#ifndef QUVELORA_TOOLS_CHACHA20_RNG_H
#define QUVELORA_TOOLS_CHACHA20_RNG_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace quvelora::tools {

// chacha20_rng turns a 256-bit key and a 96-bit nonce into a stream of
// uniformly random values. Key and buffered keystream are wiped on
// destruction.
class chacha20_rng {
  public:
    chacha20_rng(const std::uint8_t key[32], const std::uint8_t nonce[12]);
    ~chacha20_rng();
    chacha20_rng(const chacha20_rng&) = delete;
    chacha20_rng& operator=(const chacha20_rng&) = delete;

    std::uint8_t next_byte();
    std::uint32_t next_u32();
    // uniform returns a value in [0, bound) without modulo bias; bound > 0.
    std::uint32_t uniform(std::uint32_t bound);

  private:
    std::array<std::uint32_t, 8> key_{};
    std::array<std::uint32_t, 3> nonce_{};
    std::uint32_t counter_ = 0;
    std::uint8_t buffer_[64] = {};
    std::size_t used_ = sizeof buffer_;
};

}  // namespace quvelora::tools

#endif
