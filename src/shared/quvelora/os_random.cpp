#include "quvelora/os_random.h"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quvelora {

#if defined(_WIN32)

namespace {

// RtlGenRandom's signature, exported by advapi32 as SystemFunction036.
using generate_fn = BOOLEAN(WINAPI*)(PVOID, ULONG);

// The one piece of mutable state in the library, and why it is allowed:
// loading advapi32 and freeing it again on every call cost 1.6 ms per
// 16-byte call under Wine and took the loader lock each time. The pointer
// is written once, from null to the function, and never changes after; no
// key material or call data goes near it. advapi32 then stays loaded for
// the life of the process (the reference from LoadLibraryExW is never
// given back), so the pointer never dangles. Not in DllMain: resolving
// there would run the loader under the loader lock.
std::atomic<generate_fn> resolved_generate{nullptr};

// generate_function is RtlGenRandom, resolved on the first call of the
// process. Threads that race there each load advapi32; the first to
// publish its pointer wins, the others give their reference back.
generate_fn generate_function() noexcept {
    generate_fn fn = resolved_generate.load(std::memory_order_acquire);
    if (fn != nullptr) return fn;
    HMODULE module = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    fn = reinterpret_cast<generate_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "SystemFunction036")));
    if (fn == nullptr) {
        FreeLibrary(module);
        return nullptr;
    }
    generate_fn expected = nullptr;
    if (!resolved_generate.compare_exchange_strong(expected, fn, std::memory_order_acq_rel)) {
        // Another thread published first; its reference keeps the same
        // module loaded, so this one can go.
        FreeLibrary(module);
        return expected;
    }
    return fn;
}

}  // namespace

bool os_random_fill(void* buf, std::size_t len) noexcept {
    const generate_fn generate = generate_function();
    if (generate == nullptr) return false;
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        const ULONG part = len > 0x10000 ? 0x10000 : static_cast<ULONG>(len);
        if (generate(p, part) == FALSE) return false;
        p += part;
        len -= part;
    }
    return true;
}

#else

bool os_random_fill(void* buf, std::size_t len) noexcept {
    return fill_from_draws(
        [](unsigned char* p, std::size_t n) { return syscall(SYS_getrandom, p, n, 0); }, buf, len);
}

#endif

}  // namespace quvelora
