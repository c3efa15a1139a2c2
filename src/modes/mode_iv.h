// How the functions of each mode take the initialisation vector: the mode is
// always a template argument, so a null pointer never has to stand for ECB.
#ifndef QUVELORA_MODES_MODE_IV_H
#define QUVELORA_MODES_MODE_IV_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quvelora/exports.h"

namespace quvelora {

// no_iv is the initialisation vector of ECB, which has none.
struct no_iv {};

// iv_type is what the functions of mode `M` take as `iv`: a pointer to 16
// bytes for CBC, no_iv for ECB.
template <cipher_mode M>
using iv_type = std::conditional_t<M == cipher_mode::cbc, const std::uint8_t*, no_iv>;

// iv_missing is whether a call of mode `M` lacks the `iv` it needs: only a
// CBC call can.
template <cipher_mode M>
constexpr bool iv_missing(iv_type<M> iv) {
    if constexpr (M == cipher_mode::cbc) {
        return iv == nullptr;
    } else {
        (void)iv;
        return false;
    }
}

// saved_iv is a copy of a call's `iv`, taken before the call writes to
// `out`: an `iv` that lies inside `out` then still chains the first block.
// ECB has nothing to copy.
template <cipher_mode M>
struct saved_iv {
    explicit saved_iv(iv_type<M>) {}
    iv_type<M> get() const { return {}; }
};

template <>
struct saved_iv<cipher_mode::cbc> {
    explicit saved_iv(const std::uint8_t* iv) { std::memcpy(bytes, iv, sizeof bytes); }
    const std::uint8_t* get() const { return bytes; }
    alignas(16) std::uint8_t bytes[16];
};

}  // namespace quvelora

#endif
