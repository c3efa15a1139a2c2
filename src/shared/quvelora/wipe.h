// Wiping of key material and plain data held in local buffers.
#ifndef QUVELORA_SHARED_WIPE_H
#define QUVELORA_SHARED_WIPE_H

#include <cstddef>
#include <cstring>

namespace quvelora {

// secure_wipe zeroes `len` bytes at `p` in a way the optimiser cannot drop:
// the empty asm statement claims to read the buffer, so the stores before it
// are not dead even when the buffer goes out of scope right after.
inline void secure_wipe(void* p, std::size_t len) noexcept {
    if (p == nullptr || len == 0) return;
    std::memset(p, 0, len);
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < len; ++i) v[i] = 0;
#endif
}

}  // namespace quvelora

#endif
