// SHA-256 (FIPS 180-4), for fingerprints and integrity checks of tool files.
#ifndef QUVELORA_TOOLS_SHA256_H
#define QUVELORA_TOOLS_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace quvelora::tools {

using sha256_digest = std::array<std::uint8_t, 32>;

// SHA-256 works on whole 64-byte blocks, while a message may arrive in pieces of any length, so a
// tail shorter than a block has to be kept between calls to update and padded in finish.
class sha256 {
  public:
    sha256();
    void update(const void* data, std::size_t len);
    sha256_digest finish();

  private:
    void compress(const std::uint8_t block[64]);
    std::array<std::uint32_t, 8> h_;
    std::uint8_t buffer_[64] = {};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

sha256_digest sha256_of(const void* data, std::size_t len);

}  // namespace quvelora::tools

#endif
