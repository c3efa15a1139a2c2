// A fixed-size byte buffer for key material that wipes itself when freed.
#ifndef QUVELORA_TOOLS_SECRET_BYTES_H
#define QUVELORA_TOOLS_SECRET_BYTES_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quvelora/wipe.h"

namespace quvelora::tools {

// secret_bytes never grows after construction, so no unwiped copy of its
// contents is left behind by a reallocation.
class secret_bytes {
  public:
    explicit secret_bytes(std::size_t n = 0) : bytes_(n) {}
    secret_bytes(const std::uint8_t* data, std::size_t n) : bytes_(data, data + n) {}
    secret_bytes(secret_bytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    secret_bytes& operator=(secret_bytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    secret_bytes(const secret_bytes&) = delete;
    secret_bytes& operator=(const secret_bytes&) = delete;
    ~secret_bytes() { wipe(); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }

  private:
    void wipe() { secure_wipe(bytes_.data(), bytes_.size()); }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace quvelora::tools

#endif
