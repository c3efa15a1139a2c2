#include "engine/hardened/avx2.h"

#if QUVELORA_X86_64

#include <cstring>

#include "engine/hardened/passes.h"
#include "quvelora/wipe.h"

namespace quvelora {
namespace {

using namespace avx2;

namespace hardened {

// load_hidden and store_hidden move masked values and masks between memory
// and registers where the compiler cannot see them: it must neither hand a
// stored value on to a later load nor cancel a mask against the same mask,
// which would leave it the unmasked value to keep, and to spill.
QV_AVX2 __m256i load_hidden(const std::uint8_t* p) {
    __m256i v;
    __asm__ volatile("vmovdqu %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const __m256i_u*>(p)));
    return v;
}

QV_AVX2 void store_hidden(std::uint8_t* p, __m256i v) {
    __asm__ volatile("vmovdqu %1, %0" : "=m"(*reinterpret_cast<__m256i_u*>(p)) : "x"(v));
}

// xor_hidden is `v` XOR the 32 bytes at `p`, read the same way, as the
// XOR's memory operand: one instruction where a load and a XOR take two.
QV_AVX2 __m256i xor_hidden(__m256i v, const std::uint8_t* p) {
    __m256i r;
    __asm__ volatile("vpxor %2, %1, %0"
                     : "=x"(r)
                     : "x"(v), "m"(*reinterpret_cast<const __m256i_u*>(p)));
    return r;
}

}  // namespace hardened

using hardened::load_hidden;
using hardened::store_hidden;
using hardened::xor_hidden;

// row_keys XORs through the exchanged XOR tables: key byte k of position p
// picks rows k >> 4 and k & 15. It keeps what the pass stores under the
// call's masks: a value is unmasked in a register right after its load and
// masked again right before its store, so the memory holds only masked
// values and the masks apart from them.
struct row_keys {
    static constexpr bool kMasked = true;
    const hardened_layout& layout;
    hardened_avx2_call& call;
    const std::uint8_t* schedule;
    // The pass's lane masks, 16 bytes per lane.
    const std::uint8_t* masks;

    QV_AVX2 __m256i round_xor(__m256i a, std::int32_t i, int p) const {
        const unsigned k = schedule[16 * i + p];
        return xor_columns(a, layout.xor_rows[p][k >> 4], layout.xor_rows[p][k & 0x0Fu]);
    }
    QV_AVX2 __m256i final_xor(__m256i a, int p) const {
        return xor_lanes(a, call.final_columns[p]);
    }

    // The same for a vector that carries positions `low` and `high`.
    QV_AVX2 __m256i round_xor_pair(__m256i a, std::int32_t i, int low, int high) const {
        const unsigned kl = schedule[16 * i + low];
        const unsigned kh = schedule[16 * i + high];
        return xor_columns(
            a, table_pair{layout.xor_rows[low][kl >> 4], layout.xor_rows[high][kh >> 4]},
            table_pair{layout.xor_rows[low][kl & 0x0Fu], layout.xor_rows[high][kh & 0x0Fu]});
    }
    QV_AVX2 __m256i final_xor_pair(__m256i a, int low, int high) const {
        const auto& cols = call.final_columns;
        return xor_columns(a, table_pair{cols[low][0], cols[high][0]},
                           table_pair{cols[low][1], cols[high][1]});
    }

    QV_AVX2 __m256i load_state(const std::uint8_t* p, int slot) const {
        return xor_hidden(load_hidden(p), call.masks.state[slot]);
    }
    QV_AVX2 void store_state(std::uint8_t* p, int slot, __m256i v) const {
        store_hidden(p, xor_hidden(v, call.masks.state[slot]));
    }
    QV_AVX2 const std::uint8_t* tbox(int p) const { return call.tbox[p]; }
    QV_AVX2 __m256i tbox_index(__m256i a, int p) const {
        return _mm256_xor_si256(a, bytes(call.masks.index[p]));
    }
    // The entries come out of the masked T-box under entry byte m of their
    // position in every lane; the contribution's own mask takes its place.
    QV_AVX2 void store_entries(std::uint8_t* dst, __m256i rows, int p, int m, int slot) const {
        const __m256i remask =
            xor_hidden(bytes(call.masks.entry[p][m]), call.masks.contribution[slot]);
        store_hidden(dst, _mm256_xor_si256(rows, remask));
    }
    QV_AVX2 void store_contribution(std::uint8_t* dst, __m256i v, int slot) const {
        store_hidden(dst, xor_hidden(v, call.masks.contribution[slot]));
    }
    QV_AVX2 __m256i load_contribution(const std::uint8_t* src, int slot) const {
        return xor_hidden(load_hidden(src), call.masks.contribution[slot]);
    }
    QV_AVX2 __m256i load_hidden(const std::uint8_t* p) const { return hardened::load_hidden(p); }
    QV_AVX2 void store_hidden(std::uint8_t* p, __m256i v) const { hardened::store_hidden(p, v); }
    const std::uint8_t* lane_masks(int g) const { return masks + 16 * kLanes * g; }
    std::uint8_t* lane_columns(int g) const { return call.lane_columns[g][0]; }
};

// two_bytes is a vector of byte `low` in its low half and `high` in its high
// half.
QV_AVX2 __m256i two_bytes(std::uint8_t low, std::uint8_t high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi8(static_cast<char>(low))),
                                   _mm_set1_epi8(static_cast<char>(high)), 1);
}

// The pass of 16 lanes carries two positions per vector (pair_vector):
// vector 2 r + h holds position 4 r + h of the 16 blocks in its low half and
// position 4 r + h + 2 in its high half, so that every lookup does the work
// of two positions at once. Where the row shift's source position is the
// high one of its pair, the halves are exchanged.

// state_pair reads position q into the low half and q ^ 2 into the high
// half from the state buffer `state`.
QV_AVX2 __m256i state_pair(const row_keys& keys, const std::uint8_t* state, int q) {
    const __m256i v = keys.load_state(state + kLanes * pair_vector(q), pair_vector(q));
    return (q & 2) != 0 ? _mm256_permute2x128_si256(v, v, 0x01) : v;
}

// byte_of is the block byte at position p.
constexpr int byte_of(int p) {
    return (p >> 2) + 4 * (p & 3);
}

// load_pairs reads 16 blocks into the eight state vectors and maps them.
// The blocks are transposed under their lane masks, as in load_group.
QV_AVX2 void load_pairs(const std::uint8_t* blocks, const std::uint8_t* input_map,
                        std::uint8_t* state, const row_keys& keys) {
    __m256i x[16];
    QUVELORA_UNROLL(16)
    for (int b = 0; b < 16; ++b) x[b] = slice(blocks + 16 * b);
    transpose_bytes(x);
    __m256i y[16];
    QUVELORA_UNROLL(16)
    for (int b = 0; b < 16; ++b) y[b] = slice(keys.masks + 16 * b);
    transpose_bytes(y);
    QUVELORA_UNROLL(8)
    for (int v = 0; v < 8; ++v) {
        const int low = paired_position(v);
        store_hidden(keys.call.lane_columns[0][v],
                     _mm256_blend_epi32(y[byte_of(low)], y[byte_of(low + 2)], 0xF0));
    }
    const __m256i nib = bytes(0x0F);
    QUVELORA_UNROLL(8)
    for (int v = 0; v < 8; ++v) {
        const int low = paired_position(v);
        const __m256i in =
            _mm256_xor_si256(_mm256_blend_epi32(x[byte_of(low)], x[byte_of(low + 2)], 0xF0),
                             load_hidden(keys.call.lane_columns[0][v]));
        const table_pair map{input_map + 16 * low, input_map + 16 * (low + 2)};
        const __m256i high =
            _mm256_shuffle_epi8(slice_at(map, 0), _mm256_and_si256(_mm256_srli_epi16(in, 4), nib));
        const __m256i lo = _mm256_shuffle_epi8(slice_at(map, 0), _mm256_and_si256(in, nib));
        keys.store_state(state + kLanes * v, v, _mm256_or_si256(_mm256_slli_epi16(high, 4), lo));
    }
}

// store_pairs writes the 16 blocks whose positions lie in the eight vectors
// of `result`, paired as in the state.
QV_AVX2 void store_pairs(const std::uint8_t* result, std::uint8_t* blocks) {
    __m256i x[16];
    QUVELORA_UNROLL(16)
    for (int b = 0; b < 16; ++b) {
        const int p = 4 * (b & 3) + (b >> 2);
        const __m256i v = load(result + kLanes * pair_vector(p));
        x[b] = (p & 2) != 0 ? _mm256_permute2x128_si256(v, v, 0x01) : v;
    }
    transpose_bytes(x);
    QUVELORA_UNROLL(16)
    for (int b = 0; b < 16; ++b)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 16 * b), _mm256_castsi256_si128(x[b]));
}

// pair_tbox is the T-box step of round `i` for the vector of positions
// 4 j + h and 4 j + h + 2: its contributions go to `contributions`, under
// their masks.
template <int Step>
QV_AVX2 void pair_tbox(const row_keys& keys, const std::uint8_t* state, std::int32_t i, int h,
                       int j, std::uint8_t* contributions) {
    const int low = 4 * j + h;
    const int src = source_of(low, Step);
    const __m256i a = keys.round_xor_pair(state_pair(keys, state, src), i, src, src ^ 2);
    __m256i rows[4];
    tbox_lanes_direct(xor_hidden(a, keys.call.pair_index[j][h]),
                      table_pair{keys.call.tbox[low], keys.call.tbox[low + 2]}, rows);
    QUVELORA_UNROLL(4)
    for (int m = 0; m < 4; ++m)
        store_hidden(contributions + kLanes * (4 * m + j),
                     xor_hidden(rows[m], keys.call.pair_remask[j][h][m]));
}

// pair_fold folds row m of column pair h from `contributions` into state
// buffer `next`.
QV_AVX2 void pair_fold(const row_keys& keys, int h, int m, const std::uint8_t* contributions,
                       std::uint8_t* next) {
    const int n = 4 * m + h;
    const paired_table f{keys.layout.paired_fold[pair_vector(n)]};
    const std::uint8_t* s = contributions + kLanes * 4 * m;
    const __m256i s3 = keys.load_contribution(s + 3 * kLanes, 4 * m + 3);
    nibbles v{_mm256_and_si256(_mm256_srli_epi16(s3, 4), bytes(0x0F)),
              _mm256_and_si256(s3, bytes(0x0F))};
    v = fold_lanes<false>(offset_by(f, 512), keys.load_contribution(s + 2 * kLanes, 4 * m + 2), v);
    v = fold_lanes<false>(offset_by(f, 256), keys.load_contribution(s + kLanes, 4 * m + 1), v);
    keys.store_state(next + kLanes * pair_vector(n), pair_vector(n),
                     fold_lanes<true>(f, keys.load_contribution(s, 4 * m), v).high);
}

// run_pair_round is run_round for the 16-lane pass: column pair h (columns
// h and h + 2) at a time. A round of 16 lanes is short, so the second
// pair's lookups are written between the first pair's folds, each with
// contributions of its own, for the core to overlap the two chains.
template <int Step>
QV_AVX2 void run_pair_round(const row_keys& keys, std::int32_t i, int cur,
                            hardened_pass_buffers& buf) {
    const std::uint8_t* state = buf.state[0][cur];
    std::uint8_t* next = buf.state[0][cur ^ 1];
    std::uint8_t* first = buf.contributions[0];
    std::uint8_t* second = buf.contributions[1];
    QUVELORA_UNROLL(4)
    for (int j = 0; j < 4; ++j) pair_tbox<Step>(keys, state, i, 0, j, first);
    QUVELORA_UNROLL(4)
    for (int m = 0; m < 4; ++m) {
        pair_fold(keys, 0, m, first, next);
        pair_tbox<Step>(keys, state, i, 1, m, second);
    }
    QUVELORA_UNROLL(4)
    for (int m = 0; m < 4; ++m) pair_fold(keys, 1, m, second, next);
}

// run_pair_pass is run_pass for 16 blocks at `blocks`, in place.
template <int Step>
__attribute__((target("avx2"))) void run_pair_pass(const table_set& t, std::uint8_t* blocks,
                                                   const row_keys& keys, std::int32_t rounds,
                                                   hardened_pass_buffers& buf) {
    load_pairs(blocks, t.input_map, buf.state[0][0], keys);
    int cur = 0;
    for (std::int32_t i = 0; i < rounds - 1; ++i, cur ^= 1) run_pair_round<Step>(keys, i, cur, buf);

    // The result goes out under the lane masks' transpose (load_pairs).
    const std::uint8_t* state = buf.state[0][cur];
    std::uint8_t* result = buf.state[0][cur ^ 1];
    QUVELORA_UNROLL(8)
    for (int v = 0; v < 8; ++v) {
        const int low = paired_position(v);
        const int src = source_of(low, Step);
        const __m256i a =
            keys.round_xor_pair(state_pair(keys, state, src), rounds - 1, src, src ^ 2);
        const __m256i z =
            sub_lanes(a, table_pair{t.final_sub + 256 * low, t.final_sub + 256 * (low + 2)});
        store_hidden(result + kLanes * v,
                     _mm256_xor_si256(keys.final_xor_pair(z, low, low + 2),
                                      load_hidden(keys.call.lane_columns[0][v])));
    }
    store_pairs(result, blocks);
}

template <int Step>
__attribute__((target("avx2"), noinline)) void run_hardened_pass(
    const table_set& t, const hardened_layout& layout, const std::uint8_t* schedule,
    std::int32_t rounds, hardened_avx2_call& call, std::uint8_t* blocks,
    const std::uint8_t* lane_masks, std::size_t lanes) {
    const row_keys keys{layout, call, schedule, lane_masks};
    if (lanes == kAvx2Lanes / 2)
        run_pair_pass<Step>(t, blocks, keys, rounds, call.buffers);
    else if (lanes == 2 * kAvx2Lanes)
        run_pass<Step, 2>(t, blocks, blocks, keys, rounds, call.buffers);
    else
        run_pass<Step, 1>(t, blocks, blocks, keys, rounds, call.buffers);
}

// mask_tbox writes the call's copy of one position's T-box: entry x is entry
// x ^ `index` of `tbox`, XORed with the four bytes at `entry`. Eight entries
// fill a vector, so the high five bits of the index mask pick the vector to
// read and the low three permute its entries. The addresses read follow the
// mask, not the data.
QV_AVX2 void mask_tbox(const std::uint8_t* tbox, unsigned index, const std::uint8_t* entry,
                       std::uint8_t* out) {
    std::uint32_t word;
    std::memcpy(&word, entry, 4);
    const __m256i entry_mask = _mm256_set1_epi32(static_cast<int>(word));
    const __m256i order = _mm256_xor_si256(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                           _mm256_set1_epi32(static_cast<int>(index & 7u)));
    // The byte offset of vector k ^ (index >> 3), as an XOR of offsets: one
    // instruction less per vector than shifting the vector's number.
    const std::size_t high = 32 * static_cast<std::size_t>(index >> 3);
    QUVELORA_UNROLL(32)
    for (std::size_t k = 0; k < 32; ++k) {
        const __m256i v = load(tbox + ((32 * k) ^ high));
        store(out + 32 * k, _mm256_xor_si256(_mm256_permutevar8x32_epi32(v, order), entry_mask));
    }
}

// switch_mask is a vector of all ones where switch bit `k` of `switches`
// is set, else zeros, in its low half, and the same for bit `k` + 1 in its
// high half (or for bit `k` in both, with `one`). The empty asm statement
// hides where the mask comes from, so that the compiler cannot turn a swap
// into a branch.
QV_AVX2 __m256i switch_mask(const std::uint8_t* switches, std::size_t k, bool one) {
    const auto bit = [&](std::size_t n) {
        return -static_cast<long long>((switches[n >> 3] >> (n & 7)) & 1u);
    };
    long long low = bit(k);
    long long high = one ? low : bit(k + 1);
    __asm__("" : "+r"(low), "+r"(high));
    return _mm256_set_epi64x(high, high, low, low);
}

// swap_under exchanges the 32 bytes at `a` and `b` where `mask` is set.
QV_AVX2 void swap_under(std::uint8_t* a, std::uint8_t* b, __m256i mask) {
    const __m256i x = load(a);
    const __m256i y = load(b);
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(x, y), mask);
    store(a, _mm256_xor_si256(x, t));
    store(b, _mm256_xor_si256(y, t));
}

// swap_halves exchanges the two 16-byte blocks at `a` where `mask` is set.
QV_AVX2 void swap_halves(std::uint8_t* a, __m256i mask) {
    const __m256i x = load(a);
    const __m256i t =
        _mm256_and_si256(_mm256_xor_si256(x, _mm256_permute2x128_si256(x, x, 0x01)), mask);
    store(a, _mm256_xor_si256(x, t));
}

// exchange_in moves the block in the lane that `target` names (in all its
// quadwords) to lane 0 of the `lanes` at `p`, and lane 0's to it. Every
// vector is stored, changed or not, and lane 0 once more at the end; the
// lane is only ever in a register, as the comparisons' operand.
QV_AVX2 void exchange_in(std::uint8_t* p, std::size_t lanes, __m256i target) {
    const __m256i first = slice(p);
    __m256i picked = _mm256_setzero_si256();
    for (std::size_t v = 0; v < lanes / 2; ++v) {
        const auto low = static_cast<long long>(2 * v);
        const __m256i here =
            _mm256_cmpeq_epi64(_mm256_set_epi64x(low + 1, low + 1, low, low), target);
        const __m256i x = load(p + 32 * v);
        picked = _mm256_or_si256(picked, _mm256_and_si256(x, here));
        store(p + 32 * v, blend(x, first, here));
    }
    picked = _mm256_or_si256(picked, _mm256_permute2x128_si256(picked, picked, 0x01));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(picked));
}

}  // namespace

__attribute__((target("avx2"))) void exchange_first_avx2(std::uint8_t* blocks, std::uint8_t* also,
                                                         std::size_t lanes, std::size_t lane) {
    // The empty asm statement hides the lane's origin, so that the compiler
    // cannot turn a comparison into a branch.
    auto l = static_cast<long long>(lane);
    __asm__("" : "+r"(l));
    const __m256i target = _mm256_set1_epi64x(l);
    // One block's pass has 16 lanes: as a constant, the loops unroll.
    if (lanes == kHardenedHalfLanes) {
        exchange_in(blocks, kHardenedHalfLanes, target);
        exchange_in(also, kHardenedHalfLanes, target);
    } else {
        exchange_in(blocks, lanes, target);
        exchange_in(also, lanes, target);
    }
}

__attribute__((target("avx2"))) void shuffle_lanes_avx2(std::uint8_t* blocks, std::uint8_t* also,
                                                        std::size_t lanes,
                                                        const std::uint8_t* switches,
                                                        bool inverse) {
    std::size_t log = 0;
    while ((std::size_t{1} << log) < lanes) ++log;
    const std::size_t stages = 2 * log - 1;
    for (std::size_t n = 0; n < stages; ++n) {
        const std::size_t s = inverse ? stages - 1 - n : n;
        // The stages pair lanes 1, 2, .., 2^(log - 1) apart, then back down.
        const std::size_t d = s < log ? std::size_t{1} << s : std::size_t{1} << (2 * log - 2 - s);
        std::size_t k = s * (lanes / 2);
        for (std::size_t base = 0; base < lanes; base += 2 * d) {
            if (d == 1) {
                // The two blocks of a switch lie side by side.
                const __m256i mask = switch_mask(switches, k++, true);
                swap_halves(blocks + 16 * base, mask);
                swap_halves(also + 16 * base, mask);
                continue;
            }
            for (std::size_t j = 0; j < d; j += 2, k += 2) {
                const __m256i mask = switch_mask(switches, k, false);
                swap_under(blocks + 16 * (base + j), blocks + 16 * (base + j + d), mask);
                swap_under(also + 16 * (base + j), also + 16 * (base + j + d), mask);
            }
        }
    }
}

static_assert(sizeof(hardened_avx2_masks) == kHardenedMaskBytes);
static_assert(offsetof(hardened_avx2_masks, state) + 8 * kLanes == kHardenedPairMaskBytes);
static_assert(kHardenedAvx2Groups * kAvx2Lanes == kHardenedWideLanes);

__attribute__((target("avx2"), noinline)) void prepare_hardened_avx2(const table_set& tables,
                                                                     const std::uint8_t* schedule,
                                                                     std::int32_t rounds,
                                                                     hardened_avx2_call& call) {
    const hardened_avx2_masks& m = call.masks;
    for (int j = 0; j < 4; ++j) {
        for (int h = 0; h < 2; ++h) {
            const int low = 4 * j + h;
            store_hidden(call.pair_index[j][h], two_bytes(m.index[low], m.index[low + 2]));
            for (int b = 0; b < 4; ++b)
                store_hidden(call.pair_remask[j][h][b],
                             _mm256_xor_si256(load_hidden(m.contribution[4 * b + j]),
                                              two_bytes(m.entry[low][b], m.entry[low + 2][b])));
        }
    }
    for (int p = 0; p < 16; ++p) {
        mask_tbox(tables.tbox + 1024 * p, call.masks.index[p], call.masks.entry[p], call.tbox[p]);
        collect_columns(tables.final_xor + 256 * p, schedule + 16 * rounds + p, 1,
                        &call.final_columns, p);
    }
}

void wipe_hardened_avx2(hardened_avx2_call& call, bool pairs_only) {
    if (!pairs_only) {
        secure_wipe(&call, kHardenedAvx2Secret);
        return;
    }
    // The 16-lane pass draws the masks up to the state masks of its eight
    // vectors, and keeps its lane masks' transpose in the first group's
    // first eight vectors and its state in the first group's buffers, its
    // contributions in both groups' (run_pair_round).
    secure_wipe(&call.masks, hardened_mask_bytes(true));
    secure_wipe(&call.pair_index, offsetof(hardened_avx2_call, lane_columns) -
                                      offsetof(hardened_avx2_call, pair_index));
    secure_wipe(call.lane_columns[0], 8 * kLanes);
    secure_wipe(call.buffers.state[0], sizeof call.buffers.state[0]);
    secure_wipe(call.buffers.contributions, sizeof call.buffers.contributions);
}

void run_hardened_avx2(const table_set& tables, const hardened_layout& layout, row_shift shift,
                       const std::uint8_t* schedule, std::int32_t rounds, hardened_avx2_call& call,
                       std::uint8_t* blocks, const std::uint8_t* lane_masks, std::size_t lanes) {
    if (shift == row_shift::left)
        run_hardened_pass<kEncryptShiftStep>(tables, layout, schedule, rounds, call, blocks,
                                             lane_masks, lanes);
    else
        run_hardened_pass<kDecryptShiftStep>(tables, layout, schedule, rounds, call, blocks,
                                             lane_masks, lanes);
}

// The frames below the caller hold no buffer of their own beyond a pass's
// 128-byte staging area; the rest is spilled registers.
__attribute__((noinline)) void scrub_hardened_avx2() {
    std::uint8_t frames[4 * kLanes + 4096];
    secure_wipe(frames, sizeof frames);
}

}  // namespace quvelora

#endif
