#include "engine/hardened/avx2.h"

#if QUVELORA_X86_64

#include "quvelora/wipe.h"

namespace quvelora {
namespace {

using namespace avx2;

// row_keys XORs through the exchanged XOR tables: key byte k of position p
// picks rows k >> 4 and k & 15.
struct row_keys {
    static constexpr bool kShuffledFirstRound = true;
    const hardened_layout& layout;
    const hardened_avx2_call& call;
    const std::uint8_t* schedule;
    const tbox_planes* planes;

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
};

// The pass of 16 lanes carries two positions per vector (pair_vector):
// vector 2 r + h holds position 4 r + h of the 16 blocks in its low half and
// position 4 r + h + 2 in its high half, so that every lookup does the work
// of two positions at once. Where the row shift's source position is the
// high one of its pair, the halves are exchanged.

// state_pair reads position q into the low half and q ^ 2 into the high
// half from the state buffer `state`.
QV_AVX2 __m256i state_pair(const std::uint8_t* state, int q) {
    const __m256i v = load(state + kLanes * pair_vector(q));
    return (q & 2) != 0 ? _mm256_permute2x128_si256(v, v, 0x01) : v;
}

// byte_of is the block byte at position p.
constexpr int byte_of(int p) {
    return (p >> 2) + 4 * (p & 3);
}

// load_pairs reads 16 blocks into the eight state vectors and maps them.
QV_AVX2 void load_pairs(const std::uint8_t* blocks, const std::uint8_t* input_map,
                        std::uint8_t* state) {
    __m256i x[16];
    QUVELORA_UNROLL(16)
    for (int b = 0; b < 16; ++b) x[b] = slice(blocks + 16 * b);
    transpose_bytes(x);
    const __m256i nib = bytes(0x0F);
    QUVELORA_UNROLL(8)
    for (int v = 0; v < 8; ++v) {
        const int low = paired_position(v);
        const __m256i in = _mm256_blend_epi32(x[byte_of(low)], x[byte_of(low + 2)], 0xF0);
        const table_pair map{input_map + 16 * low, input_map + 16 * (low + 2)};
        const __m256i high =
            _mm256_shuffle_epi8(slice_at(map, 0), _mm256_and_si256(_mm256_srli_epi16(in, 4), nib));
        const __m256i lo = _mm256_shuffle_epi8(slice_at(map, 0), _mm256_and_si256(in, nib));
        store(state + kLanes * v, _mm256_or_si256(_mm256_slli_epi16(high, 4), lo));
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

// run_pair_round is run_round for the 16-lane pass: column pair h (columns
// h and h + 2) at a time.
template <int Step, bool Shuffled>
QV_AVX2 void run_pair_round(const table_set& t, const row_keys& keys, std::int32_t i, int cur,
                            pass_buffers& buf, std::uint8_t* stage) {
    const std::uint8_t* state = buf.state[0][cur];
    std::uint8_t* next = buf.state[0][cur ^ 1];
    std::uint8_t* contributions = buf.contributions[0];
    QUVELORA_UNROLL(2)
    for (int h = 0; h < 2; ++h) {
        QUVELORA_UNROLL(4)
        for (int j = 0; j < 4; ++j) {
            const int low = 4 * j + h;
            const int src = source_of(low, Step);
            const __m256i a = keys.round_xor_pair(state_pair(state, src), i, src, src ^ 2);
            if constexpr (Shuffled) {
                QUVELORA_UNROLL(4)
                for (int m = 0; m < 4; ++m)
                    store(contributions + kLanes * (4 * m + j),
                          sub_lanes(a, table_pair{keys.planes[low][m], keys.planes[low + 2][m]}));
            } else {
                tbox_lanes(a, table_pair{t.tbox + 1024 * low, t.tbox + 1024 * (low + 2)}, j, stage,
                           contributions);
            }
        }
        QUVELORA_UNROLL(4)
        for (int m = 0; m < 4; ++m) {
            const int n = 4 * m + h;
            const paired_table f{keys.layout.paired_fold[pair_vector(n)]};
            const std::uint8_t* s = contributions + kLanes * 4 * m;
            const __m256i s3 = load(s + 3 * kLanes);
            nibbles v{_mm256_and_si256(_mm256_srli_epi16(s3, 4), bytes(0x0F)),
                      _mm256_and_si256(s3, bytes(0x0F))};
            v = fold_lanes<false>(offset_by(f, 512), load(s + 2 * kLanes), v);
            v = fold_lanes<false>(offset_by(f, 256), load(s + kLanes), v);
            store(next + kLanes * pair_vector(n), fold_lanes<true>(f, load(s), v).high);
        }
    }
}

// run_pair_pass is run_pass for 16 blocks at `blocks`, in place.
template <int Step>
__attribute__((target("avx2"))) void run_pair_pass(const table_set& t, std::uint8_t* blocks,
                                                   const row_keys& keys, std::int32_t rounds,
                                                   pass_buffers& buf) {
    load_pairs(blocks, t.input_map, buf.state[0][0]);
    std::uint8_t stage[4 * kLanes];
    run_pair_round<Step, true>(t, keys, 0, 0, buf, stage);
    int cur = 1;
    for (std::int32_t i = 1; i < rounds - 1; ++i, cur ^= 1)
        run_pair_round<Step, false>(t, keys, i, cur, buf, stage);

    const std::uint8_t* state = buf.state[0][cur];
    std::uint8_t* result = buf.state[0][cur ^ 1];
    QUVELORA_UNROLL(8)
    for (int v = 0; v < 8; ++v) {
        const int low = paired_position(v);
        const int src = source_of(low, Step);
        const __m256i a = keys.round_xor_pair(state_pair(state, src), rounds - 1, src, src ^ 2);
        const __m256i z =
            sub_lanes(a, table_pair{t.final_sub + 256 * low, t.final_sub + 256 * (low + 2)});
        store(result + kLanes * v, keys.final_xor_pair(z, low, low + 2));
    }
    store_pairs(result, blocks);
    volatile std::uint8_t* wipe = stage;
    for (std::size_t k = 0; k < sizeof stage; ++k) wipe[k] = 0;
}

template <int Step>
__attribute__((target("avx2"), noinline)) void run_hardened_pass(
    const table_set& t, const hardened_layout& layout, const std::uint8_t* schedule,
    std::int32_t rounds, hardened_avx2_call& call, std::uint8_t* blocks, std::size_t lanes) {
    const row_keys keys{layout, call, schedule, layout.tbox_planes};
    if (lanes == kAvx2Lanes / 2)
        run_pair_pass<Step>(t, blocks, keys, rounds, call.buffers);
    else if (lanes == 2 * kAvx2Lanes)
        run_pass<Step, 2>(t, blocks, blocks, keys, rounds, call.buffers);
    else
        run_pass<Step, 1>(t, blocks, blocks, keys, rounds, call.buffers);
}

}  // namespace

__attribute__((target("avx2"), noinline)) void prepare_hardened_avx2(const table_set& tables,
                                                                     const std::uint8_t* schedule,
                                                                     std::int32_t rounds,
                                                                     hardened_avx2_call& call) {
    for (int p = 0; p < 16; ++p)
        collect_columns(tables.final_xor + 256 * p, schedule + 16 * rounds + p, 1,
                        &call.final_columns, p);
}

void run_hardened_avx2(const table_set& tables, const hardened_layout& layout, row_shift shift,
                       const std::uint8_t* schedule, std::int32_t rounds, hardened_avx2_call& call,
                       std::uint8_t* blocks, std::size_t lanes) {
    if (shift == row_shift::left)
        run_hardened_pass<kEncryptShiftStep>(tables, layout, schedule, rounds, call, blocks, lanes);
    else
        run_hardened_pass<kDecryptShiftStep>(tables, layout, schedule, rounds, call, blocks, lanes);
}

// The frames below the caller hold no buffer of their own beyond a pass's
// 128-byte staging area; the rest is spilled registers.
__attribute__((noinline)) void scrub_hardened_avx2() {
    std::uint8_t frames[4 * kLanes + 4096];
    secure_wipe(frames, sizeof frames);
}

}  // namespace quvelora

#endif
