// A plain front-to-back reader over a fuzz input. Once the input runs out it
// keeps answering zeros, so every input, however short, is a whole test case
// and a seed file can be written by hand in the same order the fuzzer reads.
#ifndef QUVELORA_FUZZ_INPUT_H
#define QUVELORA_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvfuzz {

class fuzz_input {
  public:
    fuzz_input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{u8()} << (8 * i);
        return v;
    }

    std::int32_t i32() {
        const std::uint32_t v = u32();
        std::int32_t s;
        std::memcpy(&s, &v, sizeof s);
        return s;
    }

    // bytes copies the next `n` bytes, zero-padded past the end of the input.
    std::vector<std::uint8_t> bytes(std::size_t n) {
        std::vector<std::uint8_t> out(n, 0);
        const std::size_t have = pos_ < size_ ? size_ - pos_ : 0;
        const std::size_t take = have < n ? have : n;
        if (take != 0) std::memcpy(out.data(), data_ + pos_, take);
        pos_ += take;
        return out;
    }

    // rest is everything not read yet.
    std::vector<std::uint8_t> rest() { return bytes(size_ > pos_ ? size_ - pos_ : 0); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace qvfuzz

#endif
