/*
 * Supplies random bytes in two stages: os_random asks the operating system, and stream_random
 * stretches one 32-byte seed into a ChaCha keystream. The stream's constructor draws the seed and
 * records in seeded_ whether that worked; fill checks it before anything else. From then on key_
 * is fixed and counter_ alone moves the stream forward, in refills of eight blocks made either one
 * by one or together with AVX2. Bytes of a refill that were not asked for wait in block_, from
 * used_ on, for the next fill.
 */
#include "engine/random_source.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "engine/block.h"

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
    // The search flag limits loading to the system directory, so a DLL of the same name beside the
    // program or on the path is not picked up.
    HMODULE module = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return;
    FARPROC proc = GetProcAddress(module, "SystemFunction036");
    if (proc == nullptr) {
        FreeLibrary(module);
        return;
    }
    // Both members are set only once both lookups have succeeded. The module has to stay loaded
    // while generate_ may be called, so it is released in the destructor.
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
        // ULONG has 32 bits and size_t may have 64; the cap keeps the cast exact. A request for
        // 150000 bytes goes out as 65536, 65536 and 18928.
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
        // getrandom may deliver fewer bytes than asked, so the loop continues behind what arrived.
        // A signal before any byte came gives EINTR and is retried; any other error ends the fill,
        // with `out` possibly written in part.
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

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
inline std::uint32_t rotl(std::uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

// ChaCha's quarter round. Each line uses the result of the one before, so their order is fixed;
// with additions, XORs and constant rotations only, no address or branch depends on the key.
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
    // The input state: four constants, eight key words, the block counter and three zero nonce
    // words.
    std::uint32_t in[16] = {
        0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u, key[0],  key[1], key[2], key[3],
        key[4],      key[5],      key[6],      key[7],      counter, 0,      0,      0};
    std::uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    // Each pass is two rounds, first the four columns of the 4 x 4 state and then its four
    // diagonals, so ten passes make twenty rounds. chacha_blocks8 has to run the same number, or
    // the two would yield different streams.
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
        // The rounds alone can be run backwards; adding the input is what keeps the key from being
        // computed from the output. The shifts then store the sum little-endian on any host:
        // 0x11223344 becomes 44 33 22 11.
        const std::uint32_t v = x[i] + in[i];
        out[4 * i] = static_cast<std::uint8_t>(v);
        out[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        out[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    // `in` holds the key itself, and x would give it back by subtraction from the output.
    secure_wipe(in, sizeof in);
    secure_wipe(x, sizeof x);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUVELORA_HAVE_CHACHA_AVX2 1

// The target attribute allows AVX2 in these helpers without building the whole file for it. They
// are inlined into chacha_blocks8, which carries the same target.
#define QV_CHACHA_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Serves the rotations by 12 and 7, which are not whole bytes and so cannot be done by a byte
// shuffle.
QV_CHACHA_AVX2 __m256i rotl_lanes(__m256i v, int n) {
    return _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n));
}

// Byte shuffles that rotate every 32-bit lane left by 16 and by 8 bits.
QV_CHACHA_AVX2 __m256i rotl16_lanes(__m256i v) {
    return _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                            4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}

// Lane 0x11223344 lies in memory as 44 33 22 11; picking bytes 3, 0, 1, 2 gives 11 44 33 22, which
// is 0x22334411.
QV_CHACHA_AVX2 __m256i rotl8_lanes(__m256i v) {
    return _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4,
                            5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}

QV_CHACHA_AVX2 void quarter_lanes(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    a = _mm256_add_epi32(a, b);
    d = rotl16_lanes(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d);
    b = rotl_lanes(_mm256_xor_si256(b, c), 12);
    a = _mm256_add_epi32(a, b);
    d = rotl8_lanes(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d);
    b = rotl_lanes(_mm256_xor_si256(b, c), 7);
}

// store_words writes words w .. w + 7 of eight blocks, lane b of v[k]
// holding word w + k of block b, to out + 64 b + 4 w: an 8 x 8 transpose
// of 32-bit words.
QV_CHACHA_AVX2 void store_words(const __m256i (&v)[8], std::uint8_t* out) {
    __m256i t[8];
    __m256i u[8];
    // Unpacks work within each 128-bit half, so blocks b and b + 4 travel together. t[0] pairs
    // words w and w + 1 of blocks 0 and 1 (4 and 5 in the high half), and t[1] those of blocks 2
    // and 3 (6 and 7).
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(v[k], v[k + 1]);
        t[k + 1] = _mm256_unpackhi_epi32(v[k], v[k + 1]);
    }
    for (int h = 0; h < 8; h += 4) {
        u[h] = _mm256_unpacklo_epi64(t[h], t[h + 2]);
        u[h + 1] = _mm256_unpackhi_epi64(t[h], t[h + 2]);
        u[h + 2] = _mm256_unpacklo_epi64(t[h + 1], t[h + 3]);
        u[h + 3] = _mm256_unpackhi_epi64(t[h + 1], t[h + 3]);
    }
    // u[b] holds words w .. w + 3 of blocks b and b + 4, u[b + 4] the next
    // four.
    for (int b = 0; b < 4; ++b) {
        // 0x20 joins the two low halves, giving block b, and 0x31 the two high halves, giving
        // block b + 4.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * b),
                            _mm256_permute2x128_si256(u[b], u[b + 4], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * (b + 4)),
                            _mm256_permute2x128_si256(u[b], u[b + 4], 0x31));
    }
}

// chacha_blocks8 is chacha_block for blocks `counter` .. `counter` + 7 at
// once, one block per 32-bit lane. Its registers are cleared on return.
__attribute__((target("avx2"), noinline)) void chacha_blocks8(const std::uint32_t key[8],
                                                              std::uint32_t counter,
                                                              std::uint8_t out[512]) {
    const std::uint32_t constants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    __m256i in[16];
    for (int i = 0; i < 4; ++i) in[i] = _mm256_set1_epi32(static_cast<int>(constants[i]));
    for (int i = 0; i < 8; ++i) in[4 + i] = _mm256_set1_epi32(static_cast<int>(key[i]));
    // Lane b counts block `counter` + b. The addition wraps at 2^32 without notice, so the caller
    // has to keep the range below that.
    in[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (int i = 13; i < 16; ++i) in[i] = _mm256_setzero_si256();
    __m256i x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[i];
    for (int i = 0; i < 10; ++i) {
        quarter_lanes(x[0], x[4], x[8], x[12]);
        quarter_lanes(x[1], x[5], x[9], x[13]);
        quarter_lanes(x[2], x[6], x[10], x[14]);
        quarter_lanes(x[3], x[7], x[11], x[15]);
        quarter_lanes(x[0], x[5], x[10], x[15]);
        quarter_lanes(x[1], x[6], x[11], x[12]);
        quarter_lanes(x[2], x[7], x[8], x[13]);
        quarter_lanes(x[3], x[4], x[9], x[14]);
    }
    __m256i words[8];
    // The first half writes words 0 to 7 of every block, the second words 8 to 15, 32 bytes
    // further on.
    for (int half = 0; half < 2; ++half) {
        for (int k = 0; k < 8; ++k) words[k] = _mm256_add_epi32(x[8 * half + k], in[8 * half + k]);
        store_words(words, out + 32 * half);
    }
    secure_wipe(in, sizeof in);
    secure_wipe(x, sizeof x);
    secure_wipe(words, sizeof words);
    // Clears what the wipes of memory cannot reach; it comes last because the code before it still
    // uses vector registers.
    _mm256_zeroall();
}
#else
#define QUVELORA_HAVE_CHACHA_AVX2 0
#endif

}  // namespace

// Asking for `vector` is only a wish: the AVX2 code is used where the detected engine path is AVX2
// as well.
stream_random::stream_random(random_source& seed, bool vector) noexcept
    : vector_(vector && detected_engine_path() == engine_path::avx2) {
    std::uint8_t bytes[32];
    seeded_ = seed.fill(bytes, sizeof bytes);
    // Key words are read little-endian, so bytes 01 02 03 04 give 0x04030201 on any host.
    for (int i = 0; i < 8; ++i)
        key_[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
                  static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                  static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                  static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    secure_wipe(bytes, sizeof bytes);
}

// key_ could regenerate the entire stream, and block_ may still hold keystream not handed out.
stream_random::~stream_random() {
    secure_wipe(key_, sizeof key_);
    secure_wipe(block_, sizeof block_);
}

// refill writes the next kBlocks keystream blocks to `out`.
void stream_random::refill(std::uint8_t* out) noexcept {
#if QUVELORA_HAVE_CHACHA_AVX2
    // Both ways write the same 512 bytes and advance counter_ by eight, so the choice changes
    // speed but not output.
    if (vector_) {
        chacha_blocks8(key_, counter_, out);
        counter_ += kBlocks;
        return;
    }
#endif
    for (std::size_t b = 0; b < kBlocks; ++b) chacha_block(key_, counter_++, out + 64 * b);
}

// On a new stream, a fill of 700 bytes writes 512 straight to `out`, then refills block_ and
// copies 188 from it. A following fill of 400 takes the remaining 324 and then 76 from a fresh
// refill. On false, `out` may be partly written.
bool stream_random::fill(std::uint8_t* out, std::size_t len) noexcept {
    if (!seeded_) return false;
    while (len > 0) {
        // used_ at the full size means block_ is empty. counter_ moves in steps of 8, so the last
        // refill allowed starts at 0xFFFFFFF0 and the next, at 0xFFFFFFF8, is refused.
        if (used_ == sizeof block_) {
            // 2^32 blocks of 64 bytes are far more than one call asks for,
            // but a wrapped counter would repeat the stream: refuse instead.
            if (counter_ > 0xFFFFFFFFu - kBlocks) return false;
            // A whole refill goes directly to the caller, without a copy in block_; used_ stays at
            // "empty", so the counter is checked again before the next one.
            if (len >= sizeof block_) {
                refill(out);
                out += sizeof block_;
                len -= sizeof block_;
                continue;
            }
            refill(block_);
            used_ = 0;
        }
        const std::size_t take = len < sizeof block_ - used_ ? len : sizeof block_ - used_;
        std::memcpy(out, block_ + used_, take);
        // Bytes handed out are erased at once, so block_ never keeps a copy of what a caller
        // already received.
        secure_wipe(block_ + used_, take);
        used_ += take;
        out += take;
        len -= take;
    }
    return true;
}

}  // namespace quvelora
