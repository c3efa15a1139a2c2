// The lanes of the AVX2 transforms, shared by the bulk transform and the
// hardened one. A group of 32 blocks is held as 16 vectors: vector p holds
// the state byte at position p of all 32 blocks, one lane per block. A pass
// carries one or more groups. Every lookup reads the library's constant
// tables:
//  - XOR tables: the key nibble is the same in all lanes, so the 16 entries
//    that a state nibble can select form one 16-byte column, and a byte
//    shuffle of the column looks up all the lanes.
//  - T-box: each lane's four-byte entry is read with a plain load, indexed
//    from general registers, then the bytes are regrouped by the row they
//    contribute to.
//  - Fold: each packed nibble table is eight 16-byte slices; a shuffle reads
//    every slice with the running nibble and blends on the bits of the
//    contribution nibble pick the slice and the half of the byte.
//  - Final S-box tables: sixteen 16-byte slices, read like the fold's.
// Blocks enter and leave through 16 x 16 byte transposes.
// Only unaligned vector loads and stores touch memory, so the code needs no
// stack alignment beyond what the platform ABI gives (MinGW on Win64 gives
// only 16 bytes). To be included only where QUVELORA_X86_64 is 1.
#ifndef QUVELORA_ENGINE_AVX2_LANES_H
#define QUVELORA_ENGINE_AVX2_LANES_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/bulk_avx2.h"
#include "engine/unroll.h"
#include "quvelora/table_layout.h"

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace quvelora::avx2 {

inline constexpr int kLanes = static_cast<int>(kAvx2Lanes);
inline constexpr int kStateBytes = 16 * kLanes;
// Groups of 32 lanes in the widest pass.
inline constexpr int kMaxGroups = static_cast<int>(kAvx2WidePass / kAvx2Lanes);

// kByRow turns four 32-bit words into four runs of four bytes: byte m of
// every word goes to word m.
alignas(32) inline constexpr std::uint8_t kByRow[32] = {0,  4,  8, 12, 1,  5,  9, 13, 2,  6, 10,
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

// blend takes each byte from `b` where bit 7 of `mask`'s byte is set, else
// from `a`. Written as the instruction itself: GCC rewrites the intrinsic as
// a comparison of the mask with zero and then keeps that comparison as an
// extra instruction for masks it cannot see through (sums, shared masks).
QV_AVX2 __m256i blend(__m256i a, __m256i b, __m256i mask) {
    __m256i r;
    __asm__("vpblendvb %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(mask));
    return r;
}

QV_AVX2 __m256i slice(const std::uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// A table argument of the lookups below is either one table, whose 16-byte
// slices go to both halves of a vector, or a table_pair, whose low table
// serves the low half and whose high table the high half: one vector then
// carries two positions of 16 lanes each.
struct table_pair {
    const std::uint8_t* low;
    const std::uint8_t* high;
};

QV_AVX2 __m256i slice_at(const std::uint8_t* table, int offset) {
    return slice(table + offset);
}

QV_AVX2 __m256i slice_at(table_pair tables, int offset) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.low + offset));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.high + offset));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// A paired_table holds the slices of two tables interleaved: slice k of the
// low table and then slice k of the high one, 32 bytes that load as one.
struct paired_table {
    const std::uint8_t* bytes;
};

QV_AVX2 __m256i slice_at(paired_table tables, int offset) {
    return load(tables.bytes + 2 * offset);
}

QV_AVX2 paired_table offset_by(paired_table tables, int offset) {
    return {tables.bytes + 2 * offset};
}

QV_AVX2 const std::uint8_t* offset_by(const std::uint8_t* table, int offset) {
    return table + offset;
}

QV_AVX2 table_pair offset_by(table_pair tables, int offset) {
    return {tables.low + offset, tables.high + offset};
}

// kRowPick[y] keeps byte 2 y of the low half and byte 2 y + 1 of the high
// half of a shuffle and clears the rest.
alignas(32) inline constexpr std::uint8_t kRowPick[8][32] = {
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

// The key columns of a call: for every step i = 0 .. Nr and position p, the
// 16 entries 16 x + kn, x = 0..15, of p's XOR table (round_xor up to step
// Nr - 1, final_xor at step Nr) under each nibble kn of round key byte
// k_i[p], high nibble first. They are the results for every state nibble,
// so that a byte shuffle looks up all lanes at once. They are derived from
// the round keys, collected once per call, kept on the stack and wiped with
// the other buffers.
inline constexpr int kColumnBytes = 16;
inline constexpr int kMaxSteps = 15;

struct key_column_set {
    std::uint8_t bytes[kMaxSteps][16][2][kColumnBytes];
};

// collect_columns reads the columns of `table` under the two nibbles of each
// of `count` key bytes (`key`[16 i], i = 0 .. count - 1) into
// `dst`[i][0..1]. Each 32-byte load holds rows 2 y and 2 y + 1; a shuffle
// takes byte kn of each row to the row's own place.
QV_AVX2 void collect_columns(const std::uint8_t* table, const std::uint8_t* key, int count,
                             std::uint8_t (*dst)[16][2][kColumnBytes], int p) {
    __m256i rows[8];
    QUVELORA_UNROLL(8)
    for (int y = 0; y < 8; ++y) rows[y] = load(table + 32 * y);
    for (int i = 0; i < count; ++i) {
        const unsigned k = key[16 * i];
        const __m256i kh = bytes(static_cast<int>(k >> 4));
        const __m256i kl = bytes(static_cast<int>(k & 0x0Fu));
        __m256i high = _mm256_setzero_si256();
        __m256i low = _mm256_setzero_si256();
        QUVELORA_UNROLL(8)
        for (int y = 0; y < 8; ++y) {
            const __m256i pick = load(kRowPick[y]);
            high = _mm256_or_si256(high, _mm256_shuffle_epi8(rows[y], _mm256_or_si256(pick, kh)));
            low = _mm256_or_si256(low, _mm256_shuffle_epi8(rows[y], _mm256_or_si256(pick, kl)));
        }
        high = _mm256_or_si256(high, _mm256_permute2x128_si256(high, high, 0x01));
        low = _mm256_or_si256(low, _mm256_permute2x128_si256(low, low, 0x01));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[i][p][0]), _mm256_castsi256_si128(high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[i][p][1]), _mm256_castsi256_si128(low));
    }
}

__attribute__((target("avx2"))) inline void collect_key_columns(const table_set& t,
                                                                const std::uint8_t* schedule,
                                                                std::int32_t rounds,
                                                                key_column_set& cols) {
    for (int p = 0; p < 16; ++p) {
        collect_columns(t.round_xor + 256 * p, schedule + p, rounds, cols.bytes, p);
        collect_columns(t.final_xor + 256 * p, schedule + 16 * rounds + p, 1, cols.bytes + rounds,
                        p);
    }
}

// xor_columns is xor_through_tables for one position of 32 lanes, with the
// column of the key byte's high nibble at `high` and of its low one at `low`.
template <class T>
QV_AVX2 __m256i xor_columns(__m256i a, T high_column, T low_column) {
    const __m256i nib = bytes(0x0F);
    const __m256i high =
        _mm256_and_si256(_mm256_shuffle_epi8(slice_at(high_column, 0),
                                             _mm256_and_si256(_mm256_srli_epi16(a, 4), nib)),
                         bytes(0xF0));
    const __m256i low = _mm256_and_si256(
        _mm256_srli_epi16(_mm256_shuffle_epi8(slice_at(low_column, 0), _mm256_and_si256(a, nib)),
                          4),
        nib);
    return _mm256_or_si256(high, low);
}

// xor_lanes is xor_columns with the position's key columns at `col`.
QV_AVX2 __m256i xor_lanes(__m256i a, const std::uint8_t (&col)[2][kColumnBytes]) {
    return xor_columns(a, col[0], col[1]);
}

// lane_words moves the 32 lanes' state bytes of `a` to general registers,
// eight lanes a word.
QV_AVX2 void lane_words(__m256i a, std::uint64_t (&lanes)[4]) {
    const __m128i low_half = _mm256_castsi256_si128(a);
    const __m128i high_half = _mm256_extracti128_si256(a, 1);
    lanes[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low_half));
    lanes[1] = static_cast<std::uint64_t>(_mm_extract_epi64(low_half, 1));
    lanes[2] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high_half));
    lanes[3] = static_cast<std::uint64_t>(_mm_extract_epi64(high_half, 1));
}

// staged_lane is the lane whose entry word `e` of the staging buffer holds
// (tbox_lanes); lane_byte is that lane's state byte.
constexpr int staged_lane(int e) {
    return 4 * (e >> 3) + ((e & 7) < 4 ? (e & 7) : 12 + (e & 7));
}

constexpr unsigned lane_byte(const std::uint64_t (&lanes)[4], int lane) {
    return static_cast<unsigned>(lanes[lane >> 3] >> (8 * (lane & 7))) & 0xFFu;
}

// tbox_lanes spreads position p = 4 j + c of all lanes over the rows of its
// column: byte m of each entry goes to contributions + kLanes (4 m + j).
// The lanes' state bytes go to general registers and each four-byte entry is
// read with a plain load (on the cores measured, 32 such loads beat the four
// gathers they replace). Word 8 k + w of the staging buffer holds lane
// 4 k + w for w < 4 and lane 12 + 4 k + w otherwise; regrouping the bytes by
// row within each half, then interleaving words and pairs of words, puts
// every row's 32 bytes in lane order.
QV_AVX2 void tbox_lanes(__m256i a, table_pair tbox, int j, std::uint8_t* stage,
                        std::uint8_t* contributions) {
    std::uint64_t lanes[4];
    lane_words(a, lanes);
    QUVELORA_UNROLL(32)
    for (int e = 0; e < kLanes; ++e) {
        const int lane = staged_lane(e);
        const unsigned x = lane_byte(lanes, lane);
        std::memcpy(stage + 4 * e, (lane < 16 ? tbox.low : tbox.high) + 4 * x, 4);
    }
    __m256i h[4];
    QUVELORA_UNROLL(4)
    for (int k = 0; k < 4; ++k) h[k] = _mm256_shuffle_epi8(load(stage + 32 * k), load(kByRow));
    const __m256i t0 = _mm256_unpacklo_epi32(h[0], h[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(h[0], h[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(h[2], h[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(h[2], h[3]);
    store(contributions + kLanes * (0 + j), _mm256_unpacklo_epi64(t0, t2));
    store(contributions + kLanes * (4 + j), _mm256_unpackhi_epi64(t0, t2));
    store(contributions + kLanes * (8 + j), _mm256_unpacklo_epi64(t1, t3));
    store(contributions + kLanes * (12 + j), _mm256_unpackhi_epi64(t1, t3));
}

QV_AVX2 void tbox_lanes(__m256i a, const std::uint8_t* tbox, int j, std::uint8_t* stage,
                        std::uint8_t* contributions) {
    tbox_lanes(a, table_pair{tbox, tbox}, j, stage, contributions);
}

// entry_rows turns the four vectors of entries that tbox_lanes' staging
// buffer would hold, each regrouped by row within its halves, into the
// four rows: `rows`[m] is what tbox_lanes stores for row m.
QV_AVX2 void entry_rows(const __m256i (&h)[4], __m256i (&rows)[4]) {
    const __m256i t0 = _mm256_unpacklo_epi32(h[0], h[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(h[0], h[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(h[2], h[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(h[2], h[3]);
    rows[0] = _mm256_unpacklo_epi64(t0, t2);
    rows[1] = _mm256_unpackhi_epi64(t0, t2);
    rows[2] = _mm256_unpacklo_epi64(t1, t3);
    rows[3] = _mm256_unpackhi_epi64(t1, t3);
}

// four_entries loads the entries of `table` at the four low bytes of `w`
// into the four words of a vector, and shifts those bytes out of `w`. Each
// two bytes are read from the low byte register and the one above it (%ah
// and the like), and the load's scale of four makes them offsets. Written
// out because the compiler's own form, a copy, a shift and a mask per byte
// with the scale folded into the mask, takes about twice the instructions,
// and it spills when left to place the byte registers itself.
QV_AVX2 __m128i four_entries(const std::uint8_t* table, std::uint64_t& w) {
    __m128i v;
    std::uint64_t x;
    std::uint64_t y;
    __asm__(
        "movzbl %b[w], %k[x]\n\t"
        "movzbl %h[w], %k[y]\n\t"
        "shrq $16, %[w]\n\t"
        "vmovd (%[t],%[x],4), %[v]\n\t"
        "vpinsrd $1, (%[t],%[y],4), %[v], %[v]\n\t"
        "movzbl %b[w], %k[x]\n\t"
        "movzbl %h[w], %k[y]\n\t"
        "shrq $16, %[w]\n\t"
        "vpinsrd $2, (%[t],%[x],4), %[v], %[v]\n\t"
        "vpinsrd $3, (%[t],%[y],4), %[v], %[v]"
        : [v] "=&x"(v), [x] "=&r"(x), [y] "=&R"(y), [w] "+Q"(w)
        : [t] "r"(table), "m"(*reinterpret_cast<const std::uint8_t(*)[1024]>(table)));
    return v;
}

// tbox_lanes_direct is tbox_lanes with each entry loaded straight into its
// place in a vector (the same order as the staging buffer's words), without
// the staging buffer, and the rows given back rather than stored: `rows`[m]
// is what tbox_lanes stores for row m. Vector k takes lanes 4 k .. 4 k + 3
// from word k / 2 and 16 + 4 k .. from word 2 + k / 2, four bytes of each,
// which leaves each word's next four bytes at its bottom for vector k + 1.
QV_AVX2 void tbox_lanes_direct(__m256i a, table_pair tbox, __m256i (&rows)[4]) {
    std::uint64_t lanes[4];
    lane_words(a, lanes);
    __m256i h[4];
    QUVELORA_UNROLL(4)
    for (int k = 0; k < 4; ++k) {
        const __m128i low = four_entries(tbox.low, lanes[k >> 1]);
        const __m128i high = four_entries(tbox.high, lanes[2 + (k >> 1)]);
        const __m256i words = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        h[k] = _mm256_shuffle_epi8(words, load(kByRow));
    }
    entry_rows(h, rows);
}

// tbox_lanes_gathered is tbox_lanes_direct for one table: eight entries
// per gather, in the same order. A shuffle in each half spreads lanes
// 4 k .. 4 k + 3 of it to the dwords of gather k's index. In a pass of 64
// lanes the gathers' loads overlap across the many vectors of a round; in
// the 16-lane pass, whose rounds are short chains, their latency is not
// hidden and the plain loads are faster.
QV_AVX2 void tbox_lanes_gathered(__m256i a, const std::uint8_t* tbox, __m256i (&rows)[4]) {
    const auto* entries = reinterpret_cast<const int*>(tbox);
    __m256i h[4];
    QUVELORA_UNROLL(4)
    for (int k = 0; k < 4; ++k) {
        const char z = static_cast<char>(0x80);
        const char b = static_cast<char>(4 * k);
        const char c = static_cast<char>(4 * k + 1);
        const char d = static_cast<char>(4 * k + 2);
        const char e = static_cast<char>(4 * k + 3);
        const __m256i spread = _mm256_setr_epi8(b, z, z, z, c, z, z, z, d, z, z, z, e, z, z, z, b,
                                                z, z, z, c, z, z, z, d, z, z, z, e, z, z, z);
        const __m256i index = _mm256_shuffle_epi8(a, spread);
        h[k] = _mm256_shuffle_epi8(_mm256_i32gather_epi32(entries, index, 4), load(kByRow));
    }
    entry_rows(h, rows);
}

// slice_select reads the eight 16-byte slices of a packed nibble table with
// `index` and keeps, per lane, the slice whose number is in bits 0..2 of the
// contribution nibble; bit 7 of each byte of s0, s1, s2 carries those bits.
template <class T>
QV_AVX2 __m256i slice_select(T table, __m256i index, __m256i s0, __m256i s1, __m256i s2) {
    __m256i u[2];
    QUVELORA_UNROLL(2)
    for (int h = 0; h < 2; ++h) {
        const T q = offset_by(table, 64 * h);
        const __m256i t0 = blend(_mm256_shuffle_epi8(slice_at(q, 0), index),
                                 _mm256_shuffle_epi8(slice_at(q, 16), index), s0);
        const __m256i t1 = blend(_mm256_shuffle_epi8(slice_at(q, 32), index),
                                 _mm256_shuffle_epi8(slice_at(q, 48), index), s0);
        u[h] = blend(t0, t1, s1);
    }
    return blend(u[0], u[1], s2);
}

// sub_lanes reads table[a] of a 256-byte table for every lane: each half of
// the table is eight slices, read like a packed nibble table's with the low
// nibble of a and picked by its bits 4..6 (conditions made as in
// fold_lanes); bit 7 picks the half.
template <class T>
QV_AVX2 __m256i sub_lanes(__m256i a, T table) {
    const __m256i index = _mm256_and_si256(a, bytes(0x0F));
    const __m256i b6 = _mm256_add_epi8(a, a);
    const __m256i b5 = _mm256_add_epi8(b6, b6);
    const __m256i b4 = _mm256_add_epi8(b5, b5);
    const __m256i low = slice_select(table, index, b4, b5, b6);
    return blend(low, slice_select(offset_by(table, 128), index, b4, b5, b6), a);
}

// The running value of a fold, as its two nibbles in the low halves of two
// vectors: each is a shuffle index as it stands.
struct nibbles {
    __m256i high;
    __m256i low;
};

// fold_lanes is one step of fold_contributions for all lanes: contribution
// s and running value v through the table pair at `even` and `even` + 128.
// The blend conditions come from adding s to itself: each addition moves
// every bit of a byte up by one, so bit 7 of s, 2 s, ..., 128 s carries bit
// 7, 6, ..., 0 of s, which is all a blend looks at. Each half's work is
// written out in the order it is needed, which keeps GCC, which schedules
// close to source order here, from spilling.
template <bool Last, class T>
QV_AVX2 nibbles fold_lanes(T even, __m256i s, nibbles v) {
    const __m256i nib = bytes(0x0F);
    const __m256i b6 = _mm256_add_epi8(s, s);
    const __m256i b5 = _mm256_add_epi8(b6, b6);
    const __m256i b4 = _mm256_add_epi8(b5, b5);
    const __m256i wh = slice_select(even, v.high, b4, b5, b6);
    // The last step gives the new state byte, with the high nibble in place.
    const __m256i high = Last
                             ? _mm256_and_si256(blend(_mm256_slli_epi16(wh, 4), wh, s), bytes(0xF0))
                             : _mm256_and_si256(blend(wh, _mm256_srli_epi16(wh, 4), s), nib);
    const __m256i b3 = _mm256_add_epi8(b4, b4);
    const __m256i b2 = _mm256_add_epi8(b3, b3);
    const __m256i b1 = _mm256_add_epi8(b2, b2);
    const __m256i b0 = _mm256_add_epi8(b1, b1);
    const __m256i wl = slice_select(offset_by(even, 128), v.low, b0, b1, b2);
    const __m256i low = _mm256_and_si256(blend(wl, _mm256_srli_epi16(wl, 4), b3), nib);
    if constexpr (Last) return {_mm256_or_si256(high, low), low};
    return {high, low};
}

// transpose_bytes transposes two 16 x 16 byte matrices at once, one in each
// 128-bit half: row r, byte c of x ends up as row c, byte r. Four rounds of
// interleaving rows r and r + 8 do it.
QV_AVX2 void transpose_bytes(__m256i (&x)[16]) {
    for (int round = 0; round < 4; ++round) {
        __m256i t[16];
        QUVELORA_UNROLL(8)
        for (int r = 0; r < 8; ++r) {
            t[2 * r] = _mm256_unpacklo_epi8(x[r], x[r + 8]);
            t[2 * r + 1] = _mm256_unpackhi_epi8(x[r], x[r + 8]);
        }
        QUVELORA_UNROLL(16)
        for (int r = 0; r < 16; ++r) x[r] = t[r];
    }
}

// plain_memory is how a pass's state and contributions go to memory, for a
// pass that stores them as they are: the bulk transform's. A Keys type of
// the passes below derives from it or gives the same members: the hardened
// passes keep everything they store under masks (engine/hardened/avx2.cpp).
// With kMasked, the pass's blocks arrive and leave under lane masks, which
// it reads from keys.lane_masks(g), 16 bytes per block like the blocks, and
// keeps the masks' transpose at keys.lane_columns(g); its T-box lookups read
// keys.tbox(p) at keys.tbox_index(a, p), and keys.store_entries stores the
// rows of position p's entries.
struct plain_memory {
    static constexpr bool kMasked = false;

    QV_AVX2 __m256i load_state(const std::uint8_t* p, int) const { return load(p); }
    QV_AVX2 void store_state(std::uint8_t* p, int, __m256i v) const { store(p, v); }
    // store_contribution stores a contribution vector into slot `slot`,
    // load_contribution reads one.
    QV_AVX2 void store_contribution(std::uint8_t* dst, __m256i v, int) const { store(dst, v); }
    QV_AVX2 __m256i load_contribution(const std::uint8_t* src, int) const { return load(src); }
    // load_hidden and store_hidden move a masked value or a mask.
    QV_AVX2 __m256i load_hidden(const std::uint8_t* p) const { return load(p); }
    QV_AVX2 void store_hidden(std::uint8_t* p, __m256i v) const { store(p, v); }
    const std::uint8_t* lane_masks(int) const { return nullptr; }
    std::uint8_t* lane_columns(int) const { return nullptr; }
};

// transposed_group reads 32 blocks at `blocks` into `x` and transposes them:
// byte r of every block in vector r, block b in lane b of the low half and
// block 16 + b in lane b of the high half.
QV_AVX2 void transposed_group(const std::uint8_t* blocks, __m256i (&x)[16]) {
    QUVELORA_UNROLL(16)
    for (int b = 0; b < 16; ++b) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * b));
        const __m128i hi =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * (16 + b)));
        x[b] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    transpose_bytes(x);
}

// load_group reads 32 blocks into the 16 state vectors and maps them: lane b
// of the low half holds block b, lane b of the high half block 16 + b.
template <class Keys>
QV_AVX2 void load_group(const std::uint8_t* blocks, const std::uint8_t* input_map,
                        std::uint8_t* state, const Keys& keys, int g) {
    __m256i x[16];
    transposed_group(blocks, x);
    if constexpr (Keys::kMasked) {
        // The transpose is a byte permutation, so the masks' transpose
        // unmasks the blocks' one: the blocks are only ever transposed
        // under their masks.
        __m256i y[16];
        transposed_group(keys.lane_masks(g), y);
        QUVELORA_UNROLL(16)
        for (int r = 0; r < 16; ++r) keys.store_hidden(keys.lane_columns(g) + kLanes * r, y[r]);
    }
    const __m256i nib = bytes(0x0F);
    QUVELORA_UNROLL(16)
    for (int p = 0; p < 16; ++p) {
        const int r = (p >> 2) + 4 * (p & 3);
        __m256i v = x[r];
        if constexpr (Keys::kMasked)
            v = _mm256_xor_si256(v, keys.load_hidden(keys.lane_columns(g) + kLanes * r));
        const __m256i map = slice(input_map + 16 * p);
        const __m256i high =
            _mm256_shuffle_epi8(map, _mm256_and_si256(_mm256_srli_epi16(v, 4), nib));
        const __m256i low = _mm256_shuffle_epi8(map, _mm256_and_si256(v, nib));
        keys.store_state(state + kLanes * p, p, _mm256_or_si256(_mm256_slli_epi16(high, 4), low));
    }
}

// store_group writes 32 blocks whose byte i lies in vector i of `result`,
// lanes as load_group puts them.
QV_AVX2 void store_group(const std::uint8_t* result, std::uint8_t* blocks) {
    __m256i x[16];
    QUVELORA_UNROLL(16)
    for (int i = 0; i < 16; ++i) x[i] = load(result + kLanes * i);
    transpose_bytes(x);
    QUVELORA_UNROLL(16)
    for (int b = 0; b < 16; ++b) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 16 * b), _mm256_castsi256_si128(x[b]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 16 * (16 + b)),
                         _mm256_extracti128_si256(x[b], 1));
    }
}

// The working memory of a pass: two state buffers per group, one read and
// one written in each round, and the contributions of one column.
inline constexpr int kColumnContributionBytes = 16 * kLanes;

template <int Groups>
struct pass_buffers_of {
    std::uint8_t state[Groups][2][kStateBytes];
    std::uint8_t contributions[Groups][kColumnContributionBytes];
};

using pass_buffers = pass_buffers_of<kMaxGroups>;

// run_round is round `i` of a pass, from state buffer `cur` into the other
// one. It goes column by column: the T-box step of the four positions that
// feed column c, then the fold of column c. `keys` gives the XOR of every
// position with its round key byte, and where state, contributions and
// T-box lookups go (plain_memory).
template <int Step, int Groups, class Keys, int BufferGroups>
QV_AVX2 void run_round(const table_set& t, const Keys& keys, std::int32_t i, int cur,
                       pass_buffers_of<BufferGroups>& buf, std::uint8_t* stage) {
    QUVELORA_UNROLL(4)
    for (int c = 0; c < 4; ++c) {
        for (int g = 0; g < Groups; ++g) {
            const std::uint8_t* state = buf.state[g][cur];
            std::uint8_t* contributions = buf.contributions[g];
            QUVELORA_UNROLL(4)
            for (int j = 0; j < 4; ++j) {
                const int p = 4 * j + c;
                const int src = source_of(p, Step);
                const __m256i a =
                    keys.round_xor(keys.load_state(state + kLanes * src, src), i, src);
                if constexpr (Keys::kMasked) {
                    __m256i rows[4];
                    tbox_lanes_gathered(keys.tbox_index(a, p), keys.tbox(p), rows);
                    QUVELORA_UNROLL(4)
                    for (int m = 0; m < 4; ++m)
                        keys.store_entries(contributions + kLanes * (4 * m + j), rows[m], p, m,
                                           4 * m + j);
                } else {
                    tbox_lanes(a, t.tbox + 1024 * p, j, stage, contributions);
                }
            }
            std::uint8_t* next = buf.state[g][cur ^ 1];
            QUVELORA_UNROLL(4)
            for (int m = 0; m < 4; ++m) {
                const int n = 4 * m + c;
                const std::uint8_t* f = t.fold + kFoldGroupBytes * n;
                const std::uint8_t* s = contributions + kLanes * 4 * m;
                const __m256i s3 = keys.load_contribution(s + 3 * kLanes, 4 * m + 3);
                nibbles v{_mm256_and_si256(_mm256_srli_epi16(s3, 4), bytes(0x0F)),
                          _mm256_and_si256(s3, bytes(0x0F))};
                v = fold_lanes<false>(f + 512, keys.load_contribution(s + 2 * kLanes, 4 * m + 2),
                                      v);
                v = fold_lanes<false>(f + 256, keys.load_contribution(s + kLanes, 4 * m + 1), v);
                keys.store_state(next + kLanes * n, n,
                                 fold_lanes<true>(f, keys.load_contribution(s, 4 * m), v).high);
            }
        }
    }
}

// run_pass transforms `Groups` groups of 32 blocks from `in` to `out` (which
// may be the same): the input mapping, `rounds` - 1 rounds, the final
// substitution and XOR, out in column order.
template <int Step, int Groups, class Keys, int BufferGroups>
__attribute__((target("avx2"))) void run_pass(const table_set& t, const std::uint8_t* in,
                                              std::uint8_t* out, const Keys& keys,
                                              std::int32_t rounds,
                                              pass_buffers_of<BufferGroups>& buf) {
    static_assert(Groups <= BufferGroups);
    for (int g = 0; g < Groups; ++g)
        load_group(in + 16 * kLanes * g, t.input_map, buf.state[g][0], keys, g);

    std::uint8_t stage[4 * kLanes];
    int cur = 0;
    for (std::int32_t i = 0; i < rounds - 1; ++i, cur ^= 1)
        run_round<Step, Groups>(t, keys, i, cur, buf, stage);

    // The final pass writes byte (p >> 2) + 4 (p & 3) of the blocks into
    // vector p of the other state buffer, which is free by now.
    for (int g = 0; g < Groups; ++g) {
        const std::uint8_t* state = buf.state[g][cur];
        std::uint8_t* result = buf.state[g][cur ^ 1];
        QUVELORA_UNROLL(16)
        for (int p = 0; p < 16; ++p) {
            const int src = source_of(p, Step);
            const __m256i a =
                keys.round_xor(keys.load_state(state + kLanes * src, src), rounds - 1, src);
            const __m256i z = sub_lanes(a, t.final_sub + 256 * p);
            const int r = (p >> 2) + 4 * (p & 3);
            __m256i block_bytes = keys.final_xor(z, p);
            // Under kMasked the result goes out under the lane masks' transpose,
            // which the transpose back turns into the lane masks themselves.
            if constexpr (Keys::kMasked)
                block_bytes = _mm256_xor_si256(block_bytes,
                                               keys.load_hidden(keys.lane_columns(g) + kLanes * r));
            keys.store_hidden(result + kLanes * r, block_bytes);
        }
        store_group(result, out + 16 * kLanes * g);
    }
    // Volatile stores: the buffer's address never escapes, which keeps the
    // table reads free to move past the staging stores.
    volatile std::uint8_t* wipe = stage;
    for (std::size_t k = 0; k < sizeof stage; ++k) wipe[k] = 0;
}

}  // namespace quvelora::avx2

#endif
