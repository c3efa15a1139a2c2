/*
 * Produces ChaCha keystream, either one block at a time in plain words or eight at once in AVX2
 * lanes. Both paths build a 16-word state from constants, key, counter and nonce, run the rounds
 * on a copy, add the starting state back and write the words in little-endian order. The wide path
 * keeps one state word of all eight blocks in each vector, so lane b belongs to block b until
 * store_words puts the blocks back one after the other. Both wipe their state at the end.
 */
#include "quvelora/chacha.h"

#if QUVELORA_X86_64
#include <immintrin.h>
#endif

#include "quvelora/wipe.h"

namespace quvelora {
namespace {

constexpr std::uint32_t kConstants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

// `n` must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline std::uint32_t rotl(std::uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

// Works in place, and each step uses the result of the one before, so the order of the additions
// and rotations is fixed.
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

#if QUVELORA_X86_64
// A helper marked this way can only be inlined into a function that also targets AVX2, as
// chacha_blocks8 does.
#define QV_CHACHA_AVX2 __attribute__((target("avx2"), always_inline)) inline

// AVX2 has no 32-bit rotate instruction, hence two shifts and an OR. The byte shuffles below
// replace this for 16 and 8.
QV_CHACHA_AVX2 __m256i rotl_lanes(__m256i v, int n) {
    return _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n));
}

// Byte shuffles that rotate every 32-bit lane left by 16 and by 8 bits.
QV_CHACHA_AVX2 __m256i rotl16_lanes(__m256i v) {
    // Each index names the source byte for that position, so 0x11223344 becomes 0x33441122. The
    // shuffle works within 128-bit halves, which is why the pattern appears twice.
    return _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                            4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}

QV_CHACHA_AVX2 __m256i rotl8_lanes(__m256i v) {
    // Moving byte 3 to the bottom turns 0x11223344 into 0x22334411.
    return _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4,
                            5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}

// Must stay step for step the same as quarter, or the two paths would give different keystreams.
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
    // Unpacking works inside each 128-bit half: t[0] gets words w and w + 1 of blocks 0 and 1 in
    // its low half, and of blocks 4 and 5 in its high half.
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(v[k], v[k + 1]);
        t[k + 1] = _mm256_unpackhi_epi32(v[k], v[k + 1]);
    }
    // Joining pairs of words gives four in a row: u[0] takes them from t[0] and t[2] for blocks 0
    // and 4.
    for (int h = 0; h < 8; h += 4) {
        u[h] = _mm256_unpacklo_epi64(t[h], t[h + 2]);
        u[h + 1] = _mm256_unpackhi_epi64(t[h], t[h + 2]);
        u[h + 2] = _mm256_unpacklo_epi64(t[h + 1], t[h + 3]);
        u[h + 3] = _mm256_unpackhi_epi64(t[h + 1], t[h + 3]);
    }
    // u[b] holds words w .. w + 3 of blocks b and b + 4, u[b + 4] the next
    // four.
    for (int b = 0; b < 4; ++b) {
        // Selector 0x20 joins the two low halves, giving block b; 0x31 below joins the high
        // halves, giving block b + 4.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * b),
                            _mm256_permute2x128_si256(u[b], u[b + 4], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * (b + 4)),
                            _mm256_permute2x128_si256(u[b], u[b + 4], 0x31));
    }
}
#endif

}  // namespace

void chacha_block(const std::uint32_t key[8], std::uint32_t counter, const std::uint32_t nonce[3],
                  std::uint8_t out[64], int rounds) noexcept {
    // The starting state is kept apart from the working copy because it is added back after the
    // rounds.
    std::uint32_t in[16];
    for (int i = 0; i < 4; ++i) in[i] = kConstants[i];
    for (int i = 0; i < 8; ++i) in[4 + i] = key[i];
    in[12] = counter;
    for (int i = 0; i < 3; ++i) in[13 + i] = nonce[i];
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[i];
    // Double rounds: a column round, then a diagonal round.
    for (int i = 0; i < rounds / 2; ++i) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        // Each index moves one column further per row, so these four calls mix words across the
        // columns just processed.
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) {
        // Without this addition the rounds could be run backwards from the output to recover the
        // key.
        const std::uint32_t v = x[i] + in[i];
        // Shifting makes the byte order independent of the host: 0x11223344 is written as 44 33 22
        // 11.
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    // `in` holds the key, and `x` would reveal it too, since an output word minus its `x` word is
    // the `in` word.
    secure_wipe(in, sizeof in);
    secure_wipe(x, sizeof x);
}

#if QUVELORA_X86_64
__attribute__((target("avx2"), noinline)) void chacha_blocks8(const std::uint32_t key[8],
                                                              std::uint32_t counter,
                                                              const std::uint32_t nonce[3],
                                                              std::uint8_t out[512],
                                                              int rounds) noexcept {
    __m256i in[16];
    for (int i = 0; i < 4; ++i) in[i] = _mm256_set1_epi32(static_cast<int>(kConstants[i]));
    for (int i = 0; i < 8; ++i) in[4 + i] = _mm256_set1_epi32(static_cast<int>(key[i]));
    // Lanes differ only in this word: a counter of 5 gives blocks 5 to 12.
    in[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (int i = 0; i < 3; ++i) in[13 + i] = _mm256_set1_epi32(static_cast<int>(nonce[i]));
    __m256i x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[i];
    for (int i = 0; i < rounds / 2; ++i) {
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
    // The first pass writes words 0 to 7 of every block, bytes 0 to 31; the second writes words 8
    // to 15 at 32 bytes further on.
    for (int half = 0; half < 2; ++half) {
        for (int k = 0; k < 8; ++k) words[k] = _mm256_add_epi32(x[8 * half + k], in[8 * half + k]);
        store_words(words, out + 32 * half);
    }
    secure_wipe(in, sizeof in);
    secure_wipe(x, sizeof x);
    secure_wipe(words, sizeof words);
    // Comes last because the steps above still load key-dependent values into vector registers.
    _mm256_zeroall();
}
#endif

}  // namespace quvelora
