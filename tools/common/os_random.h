// Randomness from the operating system's CSPRNG.
#ifndef QUVELORA_TOOLS_OS_RANDOM_H
#define QUVELORA_TOOLS_OS_RANDOM_H

#include <cstddef>

namespace quvelora::tools {

// os_random fills `len` bytes at `buf`; false when the system refused.
bool os_random(void* buf, std::size_t len);

}  // namespace quvelora::tools

#endif
