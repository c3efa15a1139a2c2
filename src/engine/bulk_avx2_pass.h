// The passes of the bulk AVX2 transform, one compiled function per row
// shift and width. Each is a large body of unrolled vector code, so each is
// compiled in a translation unit of its own (bulk_avx2_pass_*.cpp), which
// lets a build compile them side by side.
#ifndef QUVELORA_ENGINE_BULK_AVX2_PASS_H
#define QUVELORA_ENGINE_BULK_AVX2_PASS_H

#include "engine/bulk_avx2.h"

#if QUVELORA_X86_64

#include "engine/avx2_lanes.h"

namespace quvelora {

// column_keys XORs with the key columns collected for the call.
struct column_keys {
    static constexpr bool kShuffledFirstRound = false;
    const avx2::key_column_set& cols;
    std::int32_t rounds;

    QV_AVX2 __m256i round_xor(__m256i a, std::int32_t i, int p) const {
        return avx2::xor_lanes(a, cols.bytes[i][p]);
    }
    QV_AVX2 __m256i final_xor(__m256i a, int p) const {
        return avx2::xor_lanes(a, cols.bytes[rounds][p]);
    }
};

// bulk_pass transforms the groups of 32 blocks of one pass from `in` to
// `out`: four groups for the wide pass, one for the narrow one.
using bulk_pass = void (*)(const table_set& tables, const std::uint8_t* in, std::uint8_t* out,
                           const column_keys& keys, std::int32_t rounds, avx2::pass_buffers& buf);

void bulk_pass_encrypt_wide(const table_set& tables, const std::uint8_t* in, std::uint8_t* out,
                            const column_keys& keys, std::int32_t rounds, avx2::pass_buffers& buf);
void bulk_pass_encrypt_narrow(const table_set& tables, const std::uint8_t* in, std::uint8_t* out,
                              const column_keys& keys, std::int32_t rounds,
                              avx2::pass_buffers& buf);
void bulk_pass_decrypt_wide(const table_set& tables, const std::uint8_t* in, std::uint8_t* out,
                            const column_keys& keys, std::int32_t rounds, avx2::pass_buffers& buf);
void bulk_pass_decrypt_narrow(const table_set& tables, const std::uint8_t* in, std::uint8_t* out,
                              const column_keys& keys, std::int32_t rounds,
                              avx2::pass_buffers& buf);

// QUVELORA_DEFINE_BULK_PASS defines one of them, for row shift step `step`
// and `groups` groups.
#define QUVELORA_DEFINE_BULK_PASS(name, step, groups)                                  \
    void name(const table_set& tables, const std::uint8_t* in, std::uint8_t* out,      \
              const column_keys& keys, std::int32_t rounds, avx2::pass_buffers& buf) { \
        avx2::run_pass<step, groups>(tables, in, out, keys, rounds, buf);              \
    }

}  // namespace quvelora

#endif

#endif
