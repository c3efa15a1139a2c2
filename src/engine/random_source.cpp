#include "engine/random_source.h"

#include <cstring>

#include "quvelora/wipe.h"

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

namespace {

inline std::uint32_t rotl(std::uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

inline void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b;
    d = rotl(d ^ a, 16);
    c += d;
    b = rotl(b ^ c, 12);
    a += b;
    d = rotl(d ^ a, 8);
    c += d;
    b = rotl(b ^ c, 7);
}

// chacha_block writes keystream block `counter` of `key` (nonce zero).
void chacha_block(const std::uint32_t key[8], std::uint32_t counter, std::uint8_t out[64]) {
    std::uint32_t in[16] = {
        0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u, key[0],  key[1], key[2], key[3],
        key[4],      key[5],      key[6],      key[7],      counter, 0,      0,      0};
    std::uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    for (int i = 0; i < 10; ++i) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t v = x[i] + in[i];
        out[4 * i] = static_cast<std::uint8_t>(v);
        out[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        out[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    secure_wipe(in, sizeof in);
    secure_wipe(x, sizeof x);
}

}  // namespace

stream_random::stream_random(random_source& seed) noexcept {
    std::uint8_t bytes[32];
    seeded_ = seed.fill(bytes, sizeof bytes);
    for (int i = 0; i < 8; ++i)
        key_[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
                  static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                  static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                  static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    secure_wipe(bytes, sizeof bytes);
}

stream_random::~stream_random() {
    secure_wipe(key_, sizeof key_);
    secure_wipe(block_, sizeof block_);
}

bool stream_random::fill(std::uint8_t* out, std::size_t len) noexcept {
    if (!seeded_) return false;
    while (len > 0) {
        if (used_ == sizeof block_) {
            // 2^32 blocks of 64 bytes are far more than one call asks for,
            // but a wrapped counter would repeat the stream: refuse instead.
            if (counter_ == 0xFFFFFFFFu) return false;
            if (len >= sizeof block_) {
                chacha_block(key_, counter_++, out);
                out += sizeof block_;
                len -= sizeof block_;
                continue;
            }
            chacha_block(key_, counter_++, block_);
            used_ = 0;
        }
        const std::size_t take = len < sizeof block_ - used_ ? len : sizeof block_ - used_;
        std::memcpy(out, block_ + used_, take);
        secure_wipe(block_ + used_, take);
        used_ += take;
        out += take;
        len -= take;
    }
    return true;
}

}  // namespace quvelora
