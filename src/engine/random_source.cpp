#include "engine/random_source.h"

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

os_random::os_random() noexcept {
    HMODULE module = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return;
    FARPROC proc = GetProcAddress(module, "SystemFunction036");
    if (proc == nullptr) {
        FreeLibrary(module);
        return;
    }
    module_ = module;
    generate_ = reinterpret_cast<void*>(proc);
}

os_random::~os_random() {
    if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
}

bool os_random::fill(std::uint8_t* out, std::size_t len) noexcept {
    if (generate_ == nullptr) return false;
    const auto generate = reinterpret_cast<generate_fn>(generate_);
    while (len > 0) {
        const ULONG part = len > 0x10000 ? 0x10000 : static_cast<ULONG>(len);
        if (!generate(out, part)) return false;
        out += part;
        len -= part;
    }
    return true;
}

#else

os_random::os_random() noexcept = default;
os_random::~os_random() = default;

bool os_random::fill(std::uint8_t* out, std::size_t len) noexcept {
    while (len > 0) {
        const ssize_t got = getrandom(out, len, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        len -= static_cast<std::size_t>(got);
    }
    return true;
}

#endif

}  // namespace quvelora
