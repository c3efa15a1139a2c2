// The operating system's CSPRNG, the one source of fresh randomness of the
// project: the hardened library's per-call seed and the tools' keys, masks,
// seeds and file names. Compiled without exceptions, so that the library
// can use it.
#ifndef QUVELORA_SHARED_OS_RANDOM_H
#define QUVELORA_SHARED_OS_RANDOM_H

#include <cerrno>
#include <cstddef>

namespace quvelora {

// os_random_fill fills the `len` bytes at `buf` from the operating system's
// CSPRNG. On Linux it is the getrandom system call made directly, which,
// unlike glibc's getrandom(), is no cancellation point: a thread cancelled
// while it runs cannot be unwound from inside a library call, past wipes
// that the library (built without exceptions) would not run. On Windows it
// is RtlGenRandom (advapi32's SystemFunction036), looked up once per process
// (os_random.cpp says why and how), so that the DLL gains no import.
// Returns false when the system refused, or kept being interrupted (see
// fill_from_draws); the buffer's contents are then undefined and must not be
// used. Safe to call from any number of threads at once.
bool os_random_fill(void* buf, std::size_t len) noexcept;

// A getrandom that keeps returning EINTR (a signal storm, or a sandbox that
// answers so) must end in a refusal, not a loop: this many draws in a row
// that make no progress, and the fill gives up.
inline constexpr int kRandomRetries = 64;

// fill_from_draws is os_random_fill's loop over `draw`, which is called as
// draw(p, n) and answers as getrandom(2) does: the number of bytes written
// at `p` (at most `n`), or -1 with errno set. It takes short answers as
// progress, retries EINTR and empty answers at most kRandomRetries times
// in a row, and fails on any other error. The library passes the system
// call; tests pass draws that misbehave.
template <class Draw>
bool fill_from_draws(Draw&& draw, void* buf, std::size_t len) noexcept {
    auto* p = static_cast<unsigned char*>(buf);
    int idle = 0;
    while (len > 0) {
        const long got = draw(p, len);
        if (got > 0) {
            const auto n =
                static_cast<std::size_t>(got) < len ? static_cast<std::size_t>(got) : len;
            p += n;
            len -= n;
            idle = 0;
            continue;
        }
        if (got < 0 && errno != EINTR) return false;
        if (++idle > kRandomRetries) return false;
    }
    return true;
}

}  // namespace quvelora

#endif
