// Bulk transform with AVX2. A group of 32 blocks is held as 16 vectors:
// vector p holds the state byte at position p of all 32 blocks, lane b
// belonging to block b. A pass carries one or two groups. Every lookup still
// reads the library's constant tables:
//  - XOR tables: the key nibble is the same in all lanes, so the 16 entries
//    that a state nibble can select are collected into one vector once per
//    pass, round and position (byte shuffles of the table's rows, which beat
//    gathers), and a byte shuffle then looks up all the lanes.
//  - T-box: each lane's four-byte entry is gathered, then the bytes are
//    regrouped by the row they contribute to. (Staging the entries through
//    plain loads and stores measured slower than the gathers.)
//  - Fold: each packed nibble table is eight 16-byte slices; a shuffle reads
//    every slice with the running nibble and blends on the bits of the
//    contribution nibble pick the slice and the half of the byte.
//  - Final S-box tables: gathered per lane.
// Nothing is written outside the caller's buffers and the fixed stack
// buffers below, which are wiped before returning. Only unaligned vector
// loads and stores touch memory, so the code needs no stack alignment
// beyond what the platform ABI gives (MinGW on Win64 gives only 16 bytes).
#include "engine/bulk_avx2.h"

#if QUVELORA_HAVE_AVX2_PATH

#include <immintrin.h>

#include <cstring>

#include "engine/unroll.h"
#include "quvelora/wipe.h"

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace quvelora {
namespace {

constexpr int kLanes = static_cast<int>(kAvx2Lanes);
constexpr int kStateBytes = 16 * kLanes;
constexpr int kContributionBytes = 64 * kLanes;
// Groups of 32 lanes in the widest pass.
constexpr int kMaxGroups = static_cast<int>(kAvx2WidePass / kAvx2Lanes);

// kSpread[k] zero-extends lanes 4k..4k+3 of each 128-bit half to 32 bits, so
// that gathers over the four k together cover lanes in their own order once
// the results are regrouped by kByRow.
alignas(32) constexpr std::uint8_t kSpread[4][32] = {
#define QV_SPREAD(k)                                                                               \
    {                                                                                              \
        4 * k + 0, 0x80, 0x80, 0x80, 4 * k + 1, 0x80, 0x80, 0x80, 4 * k + 2, 0x80, 0x80, 0x80,     \
            4 * k + 3, 0x80, 0x80, 0x80, 4 * k + 0, 0x80, 0x80, 0x80, 4 * k + 1, 0x80, 0x80, 0x80, \
            4 * k + 2, 0x80, 0x80, 0x80, 4 * k + 3, 0x80, 0x80, 0x80                               \
    }
    QV_SPREAD(0), QV_SPREAD(1), QV_SPREAD(2), QV_SPREAD(3)
#undef QV_SPREAD
};

// kByRow turns four 32-bit words into four runs of four bytes: byte m of
// every word goes to word m.
alignas(32) constexpr std::uint8_t kByRow[32] = {0,  4,  8, 12, 1,  5,  9, 13, 2,  6, 10,
                                                 14, 3,  7, 11, 15, 0,  4, 8,  12, 1, 5,
                                                 9,  13, 2, 6,  10, 14, 3, 7,  11, 15};

QV_AVX2 __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QV_AVX2 void store(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

QV_AVX2 __m256i bytes(int v) {
    return _mm256_set1_epi8(static_cast<char>(v));
}

QV_AVX2 __m256i slice(const std::uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

QV_AVX2 const int* words(const std::uint8_t* p) {
    return reinterpret_cast<const int*>(p);
}

// kRowPick[y] keeps byte 2 y of the low half and byte 2 y + 1 of the high
// half of a shuffle and clears the rest.
alignas(32) constexpr std::uint8_t kRowPick[8][32] = {
#define QV_PICK(y)                                                                                 \
    {                                                                                              \
        (0 == 2 * y) ? 0 : 0x80, (1 == 2 * y) ? 0 : 0x80, (2 == 2 * y) ? 0 : 0x80,                 \
            (3 == 2 * y) ? 0 : 0x80, (4 == 2 * y) ? 0 : 0x80, (5 == 2 * y) ? 0 : 0x80,             \
            (6 == 2 * y) ? 0 : 0x80, (7 == 2 * y) ? 0 : 0x80, (8 == 2 * y) ? 0 : 0x80,             \
            (9 == 2 * y) ? 0 : 0x80, (10 == 2 * y) ? 0 : 0x80, (11 == 2 * y) ? 0 : 0x80,           \
            (12 == 2 * y) ? 0 : 0x80, (13 == 2 * y) ? 0 : 0x80, (14 == 2 * y) ? 0 : 0x80,          \
            (15 == 2 * y) ? 0 : 0x80, (0 == 2 * y + 1) ? 0 : 0x80, (1 == 2 * y + 1) ? 0 : 0x80,    \
            (2 == 2 * y + 1) ? 0 : 0x80, (3 == 2 * y + 1) ? 0 : 0x80, (4 == 2 * y + 1) ? 0 : 0x80, \
            (5 == 2 * y + 1) ? 0 : 0x80, (6 == 2 * y + 1) ? 0 : 0x80, (7 == 2 * y + 1) ? 0 : 0x80, \
            (8 == 2 * y + 1) ? 0 : 0x80, (9 == 2 * y + 1) ? 0 : 0x80,                              \
            (10 == 2 * y + 1) ? 0 : 0x80, (11 == 2 * y + 1) ? 0 : 0x80,                            \
            (12 == 2 * y + 1) ? 0 : 0x80, (13 == 2 * y + 1) ? 0 : 0x80,                            \
            (14 == 2 * y + 1) ? 0 : 0x80, (15 == 2 * y + 1) ? 0 : 0x80                             \
    }
    QV_PICK(0), QV_PICK(1), QV_PICK(2), QV_PICK(3), QV_PICK(4),
    QV_PICK(5), QV_PICK(6), QV_PICK(7)
#undef QV_PICK
};

// key_column reads entries 16 x + kn, x = 0..15, of a 256-byte XOR table:
// the results for every state nibble x under key nibble kn, in both halves.
// Each 32-byte load holds rows 2 y and 2 y + 1; a shuffle takes byte kn of
// each row to the row's own place.
QV_AVX2 __m256i key_column(const std::uint8_t* table, unsigned kn) {
    const __m256i k = bytes(static_cast<int>(kn));
    __m256i acc = _mm256_setzero_si256();
    QUVELORA_UNROLL(8)
    for (int y = 0; y < 8; ++y) {
        const __m256i pick = _mm256_or_si256(load(kRowPick[y]), k);
        acc = _mm256_or_si256(acc, _mm256_shuffle_epi8(load(table + 32 * y), pick));
    }
    return _mm256_or_si256(acc, _mm256_permute2x128_si256(acc, acc, 0x01));
}

// key_columns are the two columns of one position's XOR table that its key
// byte selects: one per key nibble. A pass of several groups of 32 lanes
// collects them once for all groups.
struct key_columns {
    __m256i high;
    __m256i low;
};

QV_AVX2 key_columns columns_for(const std::uint8_t* table, unsigned k) {
    return {key_column(table, k >> 4), key_column(table, k & 0x0Fu)};
}

// xor_lanes is xor_through_tables for one position of 32 lanes.
QV_AVX2 __m256i xor_lanes(__m256i a, const key_columns& cols) {
    const __m256i nib = bytes(0x0F);
    const __m256i high = _mm256_and_si256(
        _mm256_shuffle_epi8(cols.high, _mm256_and_si256(_mm256_srli_epi16(a, 4), nib)),
        bytes(0xF0));
    const __m256i low = _mm256_and_si256(
        _mm256_srli_epi16(_mm256_shuffle_epi8(cols.low, _mm256_and_si256(a, nib)), 4), nib);
    return _mm256_or_si256(high, low);
}

// gather_bytes reads table[a] for every lane, from the aligned 32-bit word
// that holds the entry.
QV_AVX2 __m256i gather_bytes(__m256i a, const std::uint8_t* table) {
    const __m256i word_of = _mm256_set1_epi32(0xFC);
    const __m256i byte_of = _mm256_set1_epi32(3);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    __m256i part[4];
    QUVELORA_UNROLL(4)
    for (int k = 0; k < 4; ++k) {
        const __m256i x = _mm256_shuffle_epi8(a, load(kSpread[k]));
        const __m256i g = _mm256_i32gather_epi32(words(table), _mm256_and_si256(x, word_of), 1);
        const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(x, byte_of), 3);
        part[k] = _mm256_and_si256(_mm256_srlv_epi32(g, shift), low_byte);
    }
    const __m256i packed = _mm256_or_si256(
        _mm256_or_si256(part[0], _mm256_slli_epi32(part[1], 8)),
        _mm256_or_si256(_mm256_slli_epi32(part[2], 16), _mm256_slli_epi32(part[3], 24)));
    return _mm256_shuffle_epi8(packed, load(kByRow));
}

// tbox_lanes spreads position p = 4 j + c of all lanes over the rows of its
// column: byte m of each entry goes to contribution 16 m + 4 c + j.
QV_AVX2 void tbox_lanes(__m256i a, const std::uint8_t* tbox, int p, std::uint8_t* contributions) {
    __m256i h[4];
    QUVELORA_UNROLL(4)
    for (int k = 0; k < 4; ++k) {
        const __m256i x = _mm256_shuffle_epi8(a, load(kSpread[k]));
        const __m256i g = _mm256_i32gather_epi32(words(tbox), x, 4);
        h[k] = _mm256_shuffle_epi8(g, load(kByRow));
    }
    const __m256i t0 = _mm256_unpacklo_epi32(h[0], h[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(h[0], h[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(h[2], h[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(h[2], h[3]);
    const int j = p >> 2;
    const int c = p & 3;
    store(contributions + kLanes * (0 + 4 * c + j), _mm256_unpacklo_epi64(t0, t2));
    store(contributions + kLanes * (16 + 4 * c + j), _mm256_unpackhi_epi64(t0, t2));
    store(contributions + kLanes * (32 + 4 * c + j), _mm256_unpacklo_epi64(t1, t3));
    store(contributions + kLanes * (48 + 4 * c + j), _mm256_unpackhi_epi64(t1, t3));
}

// slice_select reads the eight 16-byte slices of a packed nibble table with
// `index` and keeps, per lane, the slice whose number is in bits 0..2 of the
// contribution nibble; bit 7 of each byte of s0, s1, s2 carries those bits.
QV_AVX2 __m256i slice_select(const std::uint8_t* table, __m256i index, __m256i s0, __m256i s1,
                             __m256i s2) {
    __m256i r[8];
    QUVELORA_UNROLL(8)
    for (int q = 0; q < 8; ++q) r[q] = _mm256_shuffle_epi8(slice(table + 16 * q), index);
    const __m256i t01 = _mm256_blendv_epi8(r[0], r[1], s0);
    const __m256i t23 = _mm256_blendv_epi8(r[2], r[3], s0);
    const __m256i t45 = _mm256_blendv_epi8(r[4], r[5], s0);
    const __m256i t67 = _mm256_blendv_epi8(r[6], r[7], s0);
    const __m256i u0 = _mm256_blendv_epi8(t01, t23, s1);
    const __m256i u1 = _mm256_blendv_epi8(t45, t67, s1);
    return _mm256_blendv_epi8(u0, u1, s2);
}

// fold_lanes is one step of fold_contributions for all lanes: contribution
// s and running byte v through the table pair at `even` and `even` + 128.
// Shifting a 16-bit word left by 7 - b moves bit b of each byte to its bit 7
// without crossing into the other byte, which is all a blend looks at.
QV_AVX2 __m256i fold_lanes(const std::uint8_t* even, __m256i s, __m256i v) {
    const __m256i nib = bytes(0x0F);
    const __m256i high_index = _mm256_and_si256(_mm256_srli_epi16(v, 4), nib);
    const __m256i wh = slice_select(even, high_index, _mm256_slli_epi16(s, 3),
                                    _mm256_slli_epi16(s, 2), _mm256_slli_epi16(s, 1));
    const __m256i high =
        _mm256_and_si256(_mm256_blendv_epi8(_mm256_slli_epi16(wh, 4), wh, s), bytes(0xF0));
    const __m256i low_index = _mm256_and_si256(v, nib);
    const __m256i wl = slice_select(even + 128, low_index, _mm256_slli_epi16(s, 7),
                                    _mm256_slli_epi16(s, 6), _mm256_slli_epi16(s, 5));
    const __m256i low = _mm256_and_si256(
        _mm256_blendv_epi8(wl, _mm256_srli_epi16(wl, 4), _mm256_slli_epi16(s, 4)), nib);
    return _mm256_or_si256(high, low);
}

// The working memory of a pass: state of the blocks in flight.
struct pass_buffers {
    std::uint8_t state[kMaxGroups][kStateBytes];
    std::uint8_t contributions[kMaxGroups][kContributionBytes];
};

// run_pass transforms `Groups` groups of 32 blocks from `in` to `out` (which
// may be the same). The groups share the key columns of every step.
template <int Step, int Groups>
__attribute__((target("avx2"))) void run_pass(const table_set& t, const std::uint8_t* in,
                                              std::uint8_t* out, const std::uint8_t* schedule,
                                              std::int32_t rounds, pass_buffers& buf) {
    const __m256i nib = bytes(0x0F);
    for (int g = 0; g < Groups; ++g) {
        std::uint8_t* state = buf.state[g];
        const std::uint8_t* blocks = in + 16 * kLanes * g;
        for (int b = 0; b < kLanes; ++b) {
            QUVELORA_UNROLL(16)
            for (int p = 0; p < 16; ++p)
                state[kLanes * p + b] = blocks[16 * b + (p >> 2) + 4 * (p & 3)];
        }
        QUVELORA_UNROLL(16)
        for (int p = 0; p < 16; ++p) {
            const __m256i x = load(state + kLanes * p);
            const __m256i map = slice(t.input_map + 16 * p);
            const __m256i high =
                _mm256_shuffle_epi8(map, _mm256_and_si256(_mm256_srli_epi16(x, 4), nib));
            const __m256i low = _mm256_shuffle_epi8(map, _mm256_and_si256(x, nib));
            store(state + kLanes * p, _mm256_or_si256(_mm256_slli_epi16(high, 4), low));
        }
    }

    const std::uint8_t* key = schedule;
    for (std::int32_t i = 0; i < rounds - 1; ++i, key += 16) {
        QUVELORA_UNROLL(16)
        for (int p = 0; p < 16; ++p) {
            const int src = source_of(p, Step);
            const key_columns cols = columns_for(t.round_xor + 256 * src, key[src]);
            for (int g = 0; g < Groups; ++g) {
                const __m256i a = xor_lanes(load(buf.state[g] + kLanes * src), cols);
                tbox_lanes(a, t.tbox + 1024 * p, p, buf.contributions[g]);
            }
        }
        for (int g = 0; g < Groups; ++g) {
            for (int n = 0; n < 16; ++n) {
                const std::uint8_t* f = t.fold + kFoldGroupBytes * n;
                const std::uint8_t* s = buf.contributions[g] + kLanes * 4 * n;
                __m256i v = load(s + 3 * kLanes);
                v = fold_lanes(f + 512, load(s + 2 * kLanes), v);
                v = fold_lanes(f + 256, load(s + kLanes), v);
                v = fold_lanes(f, load(s), v);
                store(buf.state[g] + kLanes * n, v);
            }
        }
    }

    // The final pass writes into the contribution buffers, which are free by
    // now, so that no state byte is overwritten before it is read.
    const std::uint8_t* last = key + 16;
    QUVELORA_UNROLL(16)
    for (int p = 0; p < 16; ++p) {
        const int src = source_of(p, Step);
        const key_columns cols = columns_for(t.round_xor + 256 * src, key[src]);
        const key_columns final_cols = columns_for(t.final_xor + 256 * p, last[p]);
        for (int g = 0; g < Groups; ++g) {
            const __m256i a = xor_lanes(load(buf.state[g] + kLanes * src), cols);
            const __m256i z = gather_bytes(a, t.final_sub + 256 * p);
            store(buf.contributions[g] + kLanes * p, xor_lanes(z, final_cols));
        }
    }
    for (int g = 0; g < Groups; ++g) {
        const std::uint8_t* result = buf.contributions[g];
        std::uint8_t* blocks = out + 16 * kLanes * g;
        for (int b = 0; b < kLanes; ++b) {
            QUVELORA_UNROLL(16)
            for (int p = 0; p < 16; ++p)
                blocks[16 * b + (p >> 2) + 4 * (p & 3)] = result[kLanes * p + b];
        }
    }
}

template <int Step>
__attribute__((target("avx2"))) std::size_t run_all(const table_set& t, const std::uint8_t* in,
                                                    std::uint8_t* out, std::size_t count,
                                                    const std::uint8_t* schedule,
                                                    std::int32_t rounds) {
    if (count < kAvx2PadThreshold) return 0;
    pass_buffers buf;
    std::size_t done = 0;
    for (; count - done >= kAvx2WidePass; done += kAvx2WidePass)
        run_pass<Step, kMaxGroups>(t, in + 16 * done, out + 16 * done, schedule, rounds, buf);
    for (; count - done >= kAvx2Lanes; done += kAvx2Lanes)
        run_pass<Step, 1>(t, in + 16 * done, out + 16 * done, schedule, rounds, buf);
    const std::size_t rest = count - done;
    if (rest >= kAvx2PadThreshold) {
        std::uint8_t tail[kStateBytes] = {};
        std::memcpy(tail, in + 16 * done, 16 * rest);
        run_pass<Step, 1>(t, tail, tail, schedule, rounds, buf);
        std::memcpy(out + 16 * done, tail, 16 * rest);
        secure_wipe(tail, sizeof tail);
        done = count;
    }
    secure_wipe(&buf, sizeof buf);
    return done;
}

}  // namespace

std::size_t transform_blocks_avx2(const table_set& tables, row_shift shift, const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t count,
                                  const std::uint8_t* schedule, std::int32_t rounds) {
    if (shift == row_shift::left) return run_all<kEncryptShiftStep>(tables, in, out, count, schedule, rounds);
    return run_all<kDecryptShiftStep>(tables, in, out, count, schedule, rounds);
}

}  // namespace quvelora

#endif
