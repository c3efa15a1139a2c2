/*
 * Prepares the lookup tables of one hardened call and runs the shared AVX2 pass over its blocks.
 * prepare_hidden_avx2 has to come first: it fills the hidden_avx2_call that every later
 * run_hidden_avx2 reads through row_keys, the object run_pass gets its key XORs from. Several runs
 * may share one prepared call as long as tables, schedule and rounds stay the same.
 * scrub_hidden_avx2 comes last, since another pass would leave new spills on the stack.
 */
#include "engine/hidden_avx2.h"

#if QUVELORA_HAVE_AVX2_PATH

#include "quvelora/wipe.h"

namespace quvelora {
namespace {

using namespace avx2;

// row_keys XORs through the exchanged XOR tables: key byte k of position p
// picks rows k >> 4 and k & 15.
struct row_keys {
    static constexpr bool kShuffledFirstRound = true;
    const hidden_avx2_call& call;
    const std::uint8_t* schedule;
    const tbox_planes* planes;

    QV_AVX2 __m256i round_xor(__m256i a, std::int32_t i, int p) const {
        // Key byte 0xA7 picks rows 10 and 7 of position p. Only the key byte forms the address;
        // the state in `a` is passed on as data.
        const unsigned k = schedule[16 * i + p];
        return xor_columns(a, call.xor_rows[p][k >> 4], call.xor_rows[p][k & 0x0Fu]);
    }
    QV_AVX2 __m256i final_xor(__m256i a, int p) const {
        return xor_lanes(a, call.secret.final_columns[p]);
    }
};

// exchange_rows writes the 16 x 16 XOR tables of positions p and p + 1 with
// rows and columns exchanged, one table in each half of the transpose.
QV_AVX2 void exchange_rows(const std::uint8_t* round_xor, int p, std::uint8_t (*rows)[16][16]) {
    __m256i x[16];
    QUVELORA_UNROLL(16)
    for (int r = 0; r < 16; ++r) {
        const std::uint8_t* a = round_xor + 256 * p + 16 * r;
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 256));
        // Row r of table p fills the low half and row r of table p + 1 the high half. After the
        // transpose x[c] holds column c of both, so entry 16 r + c of a table ends up at
        // rows[p][c][r].
        x[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    transpose_bytes(x);
    QUVELORA_UNROLL(16)
    for (int c = 0; c < 16; ++c) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[p][c]), _mm256_castsi256_si128(x[c]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[p + 1][c]),
                         _mm256_extracti128_si256(x[c], 1));
    }
}

template <int Step>
__attribute__((target("avx2"), noinline)) void run_hidden(const table_set& t,
                                                          const std::uint8_t* schedule,
                                                          std::int32_t rounds,
                                                          hidden_avx2_call& call,
                                                          std::uint8_t* blocks, std::size_t lanes) {
    const row_keys keys{call, schedule, call.planes};
    // The group count is a template argument, so this one test per call picks the pass.
    if (lanes == 2 * kAvx2Lanes)
        run_pass<Step, 2>(t, blocks, blocks, keys, rounds, call.secret.buffers);
    else
        run_pass<Step, 1>(t, blocks, blocks, keys, rounds, call.secret.buffers);
}

}  // namespace

__attribute__((target("avx2"), noinline)) void prepare_hidden_avx2(const table_set& tables,
                                                                   const std::uint8_t* schedule,
                                                                   std::int32_t rounds,
                                                                   hidden_avx2_call& call) {
    for (int p = 0; p < 16; ++p) split_tbox(tables.tbox + 1024 * p, call.planes[p]);
    // Each call writes two positions, hence the step of 2; p must be even and at most 14.
    for (int p = 0; p < 16; p += 2) exchange_rows(tables.round_xor, p, call.xor_rows);
    // The final XOR takes round key `rounds`: with 10 rounds, schedule bytes 160 to 175, one per
    // position.
    for (int p = 0; p < 16; ++p)
        collect_columns(tables.final_xor + 256 * p, schedule + 16 * rounds + p, 1,
                        &call.secret.final_columns, p);
}

void run_hidden_avx2(const table_set& tables, row_shift shift, const std::uint8_t* schedule,
                     std::int32_t rounds, hidden_avx2_call& call, std::uint8_t* blocks,
                     std::size_t lanes) {
    if (shift == row_shift::left)
        run_hidden<kEncryptShiftStep>(tables, schedule, rounds, call, blocks, lanes);
    else
        run_hidden<kDecryptShiftStep>(tables, schedule, rounds, call, blocks, lanes);
}

// The frames below the caller hold no buffer of their own beyond a pass's
// 128-byte staging area; the rest is spilled registers.
__attribute__((noinline)) void scrub_hidden_avx2() {
    // noinline gives this array a frame of its own, over the stack that the finished passes used.
    // Inlined, it would become part of the caller's frame and could miss that area.
    std::uint8_t frames[4 * kLanes + 4096];
    secure_wipe(frames, sizeof frames);
}

}  // namespace quvelora

#endif
