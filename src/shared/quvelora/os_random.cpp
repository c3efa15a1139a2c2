#include "quvelora/os_random.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace quvelora {

#if defined(_WIN32)

namespace {
// RtlGenRandom's signature, exported by advapi32 as SystemFunction036.
using generate_fn = BOOLEAN(WINAPI*)(PVOID, ULONG);
}  // namespace

bool os_random_fill(void* buf, std::size_t len) noexcept {
    HMODULE module = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return false;
    const auto generate = reinterpret_cast<generate_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "SystemFunction036")));
    bool ok = generate != nullptr;
    auto* p = static_cast<unsigned char*>(buf);
    while (ok && len > 0) {
        const ULONG part = len > 0x10000 ? 0x10000 : static_cast<ULONG>(len);
        ok = generate(p, part) != FALSE;
        p += part;
        len -= part;
    }
    FreeLibrary(module);
    return ok;
}

#else

bool os_random_fill(void* buf, std::size_t len) noexcept {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        const ssize_t got = getrandom(p, len, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        len -= static_cast<std::size_t>(got);
    }
    return true;
}

#endif

}  // namespace quvelora
