#include "engine/hardened/aes_stream.h"

#if QUVELORA_X86_64

#include <immintrin.h>

#include "engine/unroll.h"

namespace quvelora {
namespace {

// expand_step is the key expansion's step from round key `k` with the
// key-generation assist `assist` of it: the previous key's words folded
// into each other, XORed with the substituted, rotated last word.
__attribute__((target("aes,avx2"), always_inline)) inline __m128i expand_step(__m128i k,
                                                                              __m128i assist) {
    assist = _mm_shuffle_epi32(assist, 0xFF);
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    k = _mm_xor_si128(k, _mm_slli_si128(k, 8));
    return _mm_xor_si128(k, assist);
}

// ctr_group writes the `Blocks` counter blocks from `first` to `out`,
// their rounds interleaved: eight keep the AES unit's pipeline full.
template <int Blocks>
__attribute__((target("aes,avx2"), always_inline)) inline void ctr_group(const __m128i* rk,
                                                                         __m128i first_block,
                                                                         std::uint64_t first,
                                                                         std::uint8_t* out) {
    __m128i s[Blocks];
    QUVELORA_UNROLL(8)
    for (int j = 0; j < Blocks; ++j)
        s[j] = _mm_xor_si128(
            first_block,
            _mm_cvtsi64_si128(static_cast<long long>(first + static_cast<unsigned>(j))));
    QUVELORA_UNROLL(9)
    for (int r = 1; r < 10; ++r) {
        const __m128i key = _mm_loadu_si128(rk + r);
        QUVELORA_UNROLL(8)
        for (int j = 0; j < Blocks; ++j) s[j] = _mm_aesenc_si128(s[j], key);
    }
    const __m128i last = _mm_loadu_si128(rk + 10);
    QUVELORA_UNROLL(8)
    for (int j = 0; j < Blocks; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j),
                         _mm_aesenclast_si128(s[j], last));
}

}  // namespace

__attribute__((target("aes,avx2"), noinline)) void aes128_expand(
    const std::uint8_t key[16], std::uint8_t round_keys[kAesRoundKeyBytes]) noexcept {
    auto* rk = reinterpret_cast<__m128i*>(round_keys);
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    _mm_storeu_si128(rk, k);
    // The assist instruction takes its round constant as an immediate.
#define QV_EXPAND(i, rcon)                                  \
    k = expand_step(k, _mm_aeskeygenassist_si128(k, rcon)); \
    _mm_storeu_si128(rk + (i), k)
    QV_EXPAND(1, 0x01);
    QV_EXPAND(2, 0x02);
    QV_EXPAND(3, 0x04);
    QV_EXPAND(4, 0x08);
    QV_EXPAND(5, 0x10);
    QV_EXPAND(6, 0x20);
    QV_EXPAND(7, 0x40);
    QV_EXPAND(8, 0x80);
    QV_EXPAND(9, 0x1B);
    QV_EXPAND(10, 0x36);
#undef QV_EXPAND
    _mm256_zeroall();
}

__attribute__((target("aes,avx2"), noinline)) void aes128_ctr_blocks(
    const std::uint8_t round_keys[kAesRoundKeyBytes], const std::uint8_t base[16],
    std::uint64_t first, std::uint8_t* out, std::size_t count) noexcept {
    const auto* rk = reinterpret_cast<const __m128i*>(round_keys);
    const __m128i first_block =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base)), _mm_loadu_si128(rk));
    for (; count >= 8; count -= 8, first += 8, out += 128)
        ctr_group<8>(rk, first_block, first, out);
    for (; count > 0; --count, ++first, out += 16) ctr_group<1>(rk, first_block, first, out);
    _mm256_zeroall();
}

}  // namespace quvelora

#endif
