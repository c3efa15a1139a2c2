// The operating system's CSPRNG, the one source of fresh randomness of the
// project: the hardened library's per-call seed and the tools' keys, masks,
// seeds and file names. Compiled without exceptions, so that the library
// can use it.
#ifndef QUVELORA_SHARED_OS_RANDOM_H
#define QUVELORA_SHARED_OS_RANDOM_H

#include <cstddef>

namespace quvelora {

// os_random_fill fills the `len` bytes at `buf` from the operating system's
// CSPRNG: getrandom(2) on Linux, RtlGenRandom (advapi32's SystemFunction036,
// loaded for the call, so that a DLL using it gains no import) on Windows.
// Returns false when the system refused; the buffer's contents are then
// undefined and must not be used.
bool os_random_fill(void* buf, std::size_t len) noexcept;

}  // namespace quvelora

#endif
