/*
 * Fills a buffer from the system's generator in as many calls as it takes, moving the pointer on
 * and counting the rest down to zero.
 */
#include "os_random.h"

#if defined(_WIN32)
// windows.h first: bcrypt.h uses its types without including it.
#include <windows.h>

#include <bcrypt.h>
#else
#include <sys/random.h>
#include <cerrno>
#endif

namespace quvelora::tools {

bool os_random(void* buf, std::size_t len) {
#if defined(_WIN32)
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        // ULONG has 32 bits, so a longer request goes in pieces of at most 0x10000000 bytes.
        const ULONG take = len > 0x10000000 ? 0x10000000 : static_cast<ULONG>(len);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, take, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        p += take;
        len -= take;
    }
    return true;
#else
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        const ssize_t got = getrandom(p, len, 0);
        if (got < 0) {
            // A signal interrupted the call before it gave any bytes, so ask again.
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        len -= static_cast<std::size_t>(got);
    }
    return true;
#endif
}

}  // namespace quvelora::tools
