// The single-block transform that serial CBC encryption and short buffers
// run. It performs the same lookups in the same order as the step-by-step
// engine, but unrolled over compile-time positions: the row shift becomes
// part of the indexing, packed nibbles are read without a branch, and no
// step is a function call.
#include "engine/block.h"
#include "engine/bulk_avx2.h"
#include "engine/unroll.h"
#include "quvelora/wipe.h"

namespace quvelora {
namespace {

// xor_byte is one state byte through its 256-byte XOR table: the state
// nibble is the high half of each index, the key nibble the low half.
inline std::uint8_t xor_byte(const std::uint8_t* t, unsigned a, unsigned k) {
    const unsigned high = t[(a & 0xF0u) | (k >> 4)] & 0xF0u;
    const unsigned low = t[((a & 0x0Fu) << 4) | (k & 0x0Fu)] >> 4;
    return static_cast<std::uint8_t>(high | low);
}

// fold_step combines the contribution `s` with the running byte, held as
// its two nibbles `vh` and `vl`, through the pair of packed nibble tables at
// `even` and `even` + 128. An index of 128 or more reads the high half of
// byte index - 128: the index's top bit is bit 7 of `s` for the even table
// and bit 3 for the odd one, and it picks a shift of 4 or 0. Keeping the
// nibbles apart saves splitting the byte again at every step.
inline void fold_step(const std::uint8_t* even, unsigned s, unsigned& vh, unsigned& vl) {
    const unsigned high = even[(s & 0x70u) | vh];
    const std::uint8_t* odd = even + 128;
    const unsigned low = odd[((s & 0x07u) << 4) | vl];
    vh = (high >> ((s >> 5) & 4u)) & 0x0Fu;
    vl = (low >> ((s >> 1) & 4u)) & 0x0Fu;
}

// opaque returns `p` through an empty asm statement, so the compiler cannot
// see where the result comes from and precompute addresses derived from it.
inline const std::uint8_t* opaque(const std::uint8_t* p) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(p));
#endif
    return p;
}

template <int Step>
void transform_one(const table_set& t, const std::uint8_t* in, const std::uint8_t* schedule,
                   std::int32_t rounds, std::uint8_t* out) {
    std::uint8_t state[16];
    // The T-box entry index of every position after the row shift.
    std::uint32_t entry[16];

    QUVELORA_UNROLL(16)
    for (int p = 0; p < 16; ++p) {
        const unsigned x = in[(p >> 2) + 4 * (p & 3)];
        const std::uint8_t* map = t.input_map + 16 * p;
        state[p] = static_cast<std::uint8_t>((map[x >> 4] << 4) | map[x & 0x0F]);
    }

    const std::uint8_t* key = schedule;
    for (std::int32_t i = 0; i < rounds - 1; ++i, key += 16) {
        // One base register per table, with constant offsets per position:
        // left alone, the compiler hoists dozens of per-position pointers out
        // of the loop and spills them.
        const std::uint8_t* round_xor = opaque(t.round_xor);
        const std::uint8_t* tbox_base = opaque(t.tbox);
        const std::uint8_t* fold = opaque(t.fold);
        QUVELORA_UNROLL(16)
        for (int p = 0; p < 16; ++p) {
            const int src = source_of(p, Step);
            entry[p] = 4u * xor_byte(round_xor + 256 * src, state[src], key[src]);
        }
        QUVELORA_UNROLL(16)
        for (int n = 0; n < 16; ++n) {
            // Contribution of row j to the new byte at (m, c) is byte m of
            // the entry at (j, c).
            const int m = n >> 2;
            const int c = n & 3;
            const std::uint8_t* tbox = tbox_base + m;
            const std::uint8_t* g = fold + kFoldGroupBytes * n;
            const unsigned v = tbox[1024 * (12 + c) + entry[12 + c]];
            unsigned vh = v >> 4;
            unsigned vl = v & 0x0Fu;
            fold_step(g + 512, tbox[1024 * (8 + c) + entry[8 + c]], vh, vl);
            fold_step(g + 256, tbox[1024 * (4 + c) + entry[4 + c]], vh, vl);
            fold_step(g, tbox[1024 * c + entry[c]], vh, vl);
            state[n] = static_cast<std::uint8_t>((vh << 4) | vl);
        }
    }

    const std::uint8_t* last = key + 16;
    QUVELORA_UNROLL(16)
    for (int p = 0; p < 16; ++p) {
        const int src = source_of(p, Step);
        const std::uint8_t y = xor_byte(t.round_xor + 256 * src, state[src], key[src]);
        const std::uint8_t z = t.final_sub[256 * p + y];
        entry[p] = xor_byte(t.final_xor + 256 * p, z, last[p]);
    }
    // Only now is `in` done with, so `out` may be the same buffer.
    QUVELORA_UNROLL(16)
    for (int p = 0; p < 16; ++p) out[(p >> 2) + 4 * (p & 3)] = static_cast<std::uint8_t>(entry[p]);

    secure_wipe(state, sizeof state);
    secure_wipe(entry, sizeof entry);
}

}  // namespace

void transform_block(const table_set& tables, row_shift shift, const std::uint8_t* in,
                     const std::uint8_t* schedule, std::int32_t rounds, std::uint8_t* out) {
    if (shift == row_shift::left) {
        transform_one<kEncryptShiftStep>(tables, in, schedule, rounds, out);
    } else {
        transform_one<kDecryptShiftStep>(tables, in, schedule, rounds, out);
    }
}

engine_path detected_engine_path() {
#if QUVELORA_HAVE_AVX2_PATH
    if (__builtin_cpu_supports("avx2")) return engine_path::avx2;
#endif
    return engine_path::single_block;
}

void transform_blocks(const table_set& tables, row_shift shift, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                      std::int32_t rounds, engine_path path) {
    std::size_t done = 0;
#if QUVELORA_HAVE_AVX2_PATH
    if (path == engine_path::avx2)
        done = transform_blocks_avx2(tables, shift, in, out, count, schedule, rounds);
#else
    (void)path;
#endif
    for (std::size_t b = done; b < count; ++b)
        transform_block(tables, shift, in + 16 * b, schedule, rounds, out + 16 * b);
}

}  // namespace quvelora
