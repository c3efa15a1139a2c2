// The lanes of the AVX-512 VBMI bulk transform. A group of 64 blocks is held
// as 16 registers: register p holds the state byte at position p of all 64
// blocks, one lane per block. Every lookup reads the library's constant
// tables through byte permutes, so no load address depends on a lane:
//  - XOR tables: the key nibble is the same in all lanes, so the 16 results
//    a state nibble can select form one 16-byte column; repeated in each
//    128-bit quarter, it is a 64-byte table that `vpermb` reads with the
//    nibble, whatever the index's bits 4 and 5 hold.
//  - T-box: four byte planes per position (tables/vbmi_layout.h), each a
//    256-byte table: two two-table permutes read its halves with bits 0..6
//    of the state byte, and bit 7 picks one.
//  - Fold: each packed nibble table is 128 bytes, so one two-table permute
//    reads it for all lanes; bit 3 of the contribution nibble picks the half
//    of the byte.
//  - Final S-box tables: 256 bytes each, read like a T-box plane.
// Blocks enter and leave through 16 x 16 byte transposes in each quarter.
// Only unaligned loads and stores are written, and the MinGW build assembles
// the compiler's spills unaligned too (cmake/QuveloraHardening.cmake), so
// the 16-byte stack alignment of Win64 is enough.
//
// To be included only by translation units compiled for AVX-512 F, BW and
// VBMI (their flags are in src/CMakeLists.txt), and everything here has
// internal linkage: an inline function of external linkage compiled with
// those flags could be the copy the linker keeps for the other units, which
// run on every CPU.
#ifndef QUVELORA_ENGINE_AVX512_LANES_H
#define QUVELORA_ENGINE_AVX512_LANES_H

// GCC 12 takes the intrinsics' undefined inputs (_mm512_undefined_epi32)
// for uninitialised variables once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "engine/bulk_avx512.h"
#include "engine/unroll.h"
#include "quvelora/table_layout.h"
#include "tables/vbmi_layout.h"

#define QV_AVX512 __attribute__((always_inline)) inline

namespace quvelora::avx512 {
namespace {

using vec = __m512i;

inline constexpr int kLanes = static_cast<int>(kAvx512Lanes);

QV_AVX512 vec load(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}

QV_AVX512 void store(std::uint8_t* p, vec v) {
    _mm512_storeu_si512(p, v);
}

QV_AVX512 vec bytes(int v) {
    return _mm512_set1_epi8(static_cast<char>(v));
}

// quarters repeats the 16 bytes at `p` in all four quarters of a register.
QV_AVX512 vec quarters(const std::uint8_t* p) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// pick takes each bit from `a` where `mask` has it set, else from `b`.
QV_AVX512 vec pick(vec a, vec b, vec mask) {
    return _mm512_ternarylogic_epi32(a, b, mask, 0xE4);
}

// lookup_256 reads table[x] of the 256-byte `table` for every lane's byte x.
QV_AVX512 vec lookup_256(const std::uint8_t* table, vec x) {
    const vec low = _mm512_permutex2var_epi8(load(table), x, load(table + 64));
    const vec high = _mm512_permutex2var_epi8(load(table + 128), x, load(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// The key columns of a call, shaped for xor_lanes: for every position p and
// step i = 0 .. Nr, the 16 entries 16 x + kh, x = 0..15, of p's XOR table
// (round_xor up to step Nr - 1, final_xor at step Nr) under the high nibble
// kh of round key byte k_i[p], with their low halves cleared, then the 16
// under its low nibble, moved to the low halves. One step more than AES-256
// has gives the collection's pairs of steps room. They are derived from the
// round keys, kept on the stack and wiped before the call returns.
struct key_columns {
    std::uint8_t bytes[16][16][2][16];
};

// kStride[b] is 16 (b mod 16) and kQuarter[b] is b / 16: their sum with a
// nibble k in quarter q is the index of column entry x = b mod 16 under k.
alignas(64) inline constexpr std::uint8_t kStride[64] = {
#define QV_ROW 0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240
    QV_ROW, QV_ROW, QV_ROW, QV_ROW
#undef QV_ROW
};
alignas(64) inline constexpr std::uint8_t kQuarter[64] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// collect_pair writes the columns of two steps' key bytes `k0` and `k1`
// under the 256-byte XOR table `table` to the 64 bytes at `dst`.
QV_AVX512 void collect_pair(const std::uint8_t* table, unsigned k0, unsigned k1,
                            std::uint8_t* dst) {
    const unsigned nibbles = (k0 >> 4) | (k0 & 0x0Fu) << 8 | (k1 >> 4) << 16 | (k1 & 0x0Fu) << 24;
    const vec spread =
        _mm512_shuffle_epi8(_mm512_set1_epi32(static_cast<int>(nibbles)), load(kQuarter));
    const vec entries = lookup_256(table, _mm512_add_epi8(load(kStride), spread));
    const vec high = _mm512_and_si512(entries, bytes(0xF0));
    const vec low = _mm512_and_si512(_mm512_srli_epi16(entries, 4), bytes(0x0F));
    // Quarters 1 and 3 hold low-nibble columns.
    store(dst, _mm512_mask_blend_epi8(0xFFFF0000FFFF0000ull, high, low));
}

QV_AVX512 void collect_key_columns(const table_set& t, const std::uint8_t* schedule,
                                   std::int32_t rounds, key_columns& cols) {
    for (int p = 0; p < 16; ++p) {
        for (std::int32_t i = 0; i < rounds; i += 2)
            collect_pair(t.round_xor + 256 * p, schedule[16 * i + p], schedule[16 * (i + 1) + p],
                         cols.bytes[p][i][0]);
        collect_pair(t.final_xor + 256 * p, schedule[16 * rounds + p], 0, cols.bytes[p][rounds][0]);
    }
}

// xor_lanes is the XOR table of one position under one key byte for all
// lanes, its key columns at `col`.
QV_AVX512 vec xor_lanes(vec a, const std::uint8_t (&col)[2][16]) {
    const vec high = _mm512_permutexvar_epi8(_mm512_srli_epi16(a, 4), quarters(col[0]));
    const vec low = _mm512_permutexvar_epi8(a, quarters(col[1]));
    return _mm512_or_si512(high, low);
}

// The running value of a fold, one nibble in bits 0..3 of each register (the
// other bits are never read).
struct nibbles {
    vec high;
    vec low;
};

// fold_step is one step of a fold for all lanes: contribution s and running
// value v through the table pair at `pair` (high halves at `pair`, low halves
// at `pair` + 128). The index of a packed table is bits 0..2 of the
// contribution nibble above the running nibble; bit 3 picks the half of the
// byte. The last step returns the new state byte in `high`.
template <bool Last>
QV_AVX512 nibbles fold_step(const std::uint8_t* pair, vec s, nibbles v) {
    const vec index_bits = bytes(0x70);
    const vec wh =
        _mm512_permutex2var_epi8(load(pair), pick(s, v.high, index_bits), load(pair + 64));
    const __mmask64 odd_high = _mm512_movepi8_mask(s);
    const vec s_low = _mm512_slli_epi16(s, 4);
    const vec wl = _mm512_permutex2var_epi8(load(pair + 128), pick(s_low, v.low, index_bits),
                                            load(pair + 192));
    const __mmask64 odd_low = _mm512_movepi8_mask(s_low);
    const vec low = _mm512_mask_blend_epi8(odd_low, wl, _mm512_srli_epi16(wl, 4));
    if constexpr (Last) {
        const vec high = _mm512_mask_blend_epi8(odd_high, _mm512_slli_epi16(wh, 4), wh);
        return {pick(high, low, bytes(0xF0)), low};
    }
    return {_mm512_mask_blend_epi8(odd_high, wh, _mm512_srli_epi16(wh, 4)), low};
}

// transpose_bytes transposes four 16 x 16 byte matrices at once, one in each
// quarter: row r, byte c of x ends up as row c, byte r.
QV_AVX512 void transpose_bytes(vec (&x)[16]) {
    for (int round = 0; round < 4; ++round) {
        vec t[16];
        QUVELORA_UNROLL(8)
        for (int r = 0; r < 8; ++r) {
            t[2 * r] = _mm512_unpacklo_epi8(x[r], x[r + 8]);
            t[2 * r + 1] = _mm512_unpackhi_epi8(x[r], x[r + 8]);
        }
        QUVELORA_UNROLL(16)
        for (int r = 0; r < 16; ++r) x[r] = t[r];
    }
}

// load_group reads 64 blocks into the 16 state registers and maps them:
// byte 16 q + k of a register is block 4 k + q.
QV_AVX512 void load_group(const std::uint8_t* blocks, const std::uint8_t* input_map,
                          vec (&state)[16]) {
    vec x[16];
    QUVELORA_UNROLL(16)
    for (int k = 0; k < 16; ++k) x[k] = load(blocks + 64 * k);
    transpose_bytes(x);
    QUVELORA_UNROLL(16)
    for (int p = 0; p < 16; ++p) {
        const vec v = x[(p >> 2) + 4 * (p & 3)];
        const vec map = quarters(input_map + 16 * p);
        const vec high = _mm512_permutexvar_epi8(_mm512_srli_epi16(v, 4), map);
        const vec low = _mm512_permutexvar_epi8(v, map);
        state[p] = pick(_mm512_slli_epi16(high, 4), low, bytes(0xF0));
    }
}

// store_group writes 64 blocks whose byte i lies in register i of `result`,
// lanes as load_group puts them.
QV_AVX512 void store_group(vec (&result)[16], std::uint8_t* blocks) {
    transpose_bytes(result);
    QUVELORA_UNROLL(16)
    for (int k = 0; k < 16; ++k) store(blocks + 64 * k, result[k]);
}

// run_round is round `i` of a pass on `state`. It goes column by column:
// the XOR of the four positions that feed column c, then for each new
// position of the column the four T-box planes it needs and its fold.
// opaque hides where `p` points from the optimiser: the tables read in every
// round are the same, and GCC, seeing that, copies them to the stack before
// the first round (a 40 KiB frame, twice the data in the L1 cache).
template <class T>
QV_AVX512 const T* opaque(const T* p) {
    __asm__("" : "+r"(p));
    return p;
}

template <int Step>
QV_AVX512 void run_round(const table_set& t, const vbmi_layout& layout_in, const key_columns& cols,
                         std::int32_t i, vec (&state)[16]) {
    const vbmi_layout& layout = *opaque(&layout_in);
    const std::uint8_t* fold = opaque(t.fold);
    vec next[16];
    QUVELORA_UNROLL(4)
    for (int c = 0; c < 4; ++c) {
        vec a[4];
        QUVELORA_UNROLL(4)
        for (int j = 0; j < 4; ++j) {
            const int src = source_of(4 * j + c, Step);
            a[j] = xor_lanes(state[src], cols.bytes[src][i]);
        }
        QUVELORA_UNROLL(4)
        for (int m = 0; m < 4; ++m) {
            const int n = 4 * m + c;
            vec s[4];
            QUVELORA_UNROLL(4)
            for (int j = 0; j < 4; ++j) s[j] = lookup_256(layout.tbox_planes[4 * j + c][m], a[j]);
            const std::uint8_t* f = fold + kFoldGroupBytes * n;
            nibbles v{_mm512_srli_epi16(s[3], 4), s[3]};
            v = fold_step<false>(f + 512, s[2], v);
            v = fold_step<false>(f + 256, s[1], v);
            next[n] = fold_step<true>(f, s[0], v).high;
        }
    }
    QUVELORA_UNROLL(16)
    for (int p = 0; p < 16; ++p) state[p] = next[p];
}

// run_pass transforms 64 blocks from `in` to `out` (which may be the same):
// the input mapping, `rounds` - 1 rounds, the final substitution and XOR,
// out in column order.
template <int Step>
QV_AVX512 void run_pass(const table_set& t, const vbmi_layout& layout, const key_columns& cols,
                        std::int32_t rounds, const std::uint8_t* in, std::uint8_t* out) {
    vec state[16];
    load_group(in, t.input_map, state);
    for (std::int32_t i = 0; i < rounds - 1; ++i) run_round<Step>(t, layout, cols, i, state);
    // Byte (p >> 2) + 4 (p & 3) of the blocks is position p.
    vec result[16];
    QUVELORA_UNROLL(16)
    for (int p = 0; p < 16; ++p) {
        const int src = source_of(p, Step);
        const vec a = xor_lanes(state[src], cols.bytes[src][rounds - 1]);
        const vec z = lookup_256(t.final_sub + 256 * p, a);
        result[(p >> 2) + 4 * (p & 3)] = xor_lanes(z, cols.bytes[p][rounds]);
    }
    store_group(result, out);
}

}  // namespace
}  // namespace quvelora::avx512

#endif
