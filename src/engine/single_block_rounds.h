// The rounds of one block, included by engine/single_block.cpp once per
// build of the single-block rounds: each inclusion sits in its own namespace, with
// QUVELORA_ROUNDS_FN naming the attributes (the instruction set) of every
// function below. QUVELORA_ROUNDS_BMI is 1 for the x86-64 build with BMI1,
// which also uses SSE2 (<emmintrin.h> already included), and 0 for the
// portable build. Deliberately without an include guard.
//
// Each pass reads the T-box entries of the current state, folds the
// contributions and runs every new byte through its XOR table with the next
// round key at once, so the state only ever exists as the next pass's entry
// indexes, already moved by the row shift.

// opaque returns `v` through an empty asm statement, so the compiler cannot
// see where the result comes from: it neither precomputes addresses derived
// from a table base (and spills dozens of them), nor narrows a byte loaded
// here into 8-bit arithmetic that needs widening again before it can index a
// table.
template <typename T>
QUVELORA_ROUNDS_FN T opaque(T v) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// load_byte reads one table byte, zero-extended to a full register.
QUVELORA_ROUNDS_FN unsigned load_byte(const std::uint8_t* p) {
    return opaque(static_cast<unsigned>(*p));
}

// at is `base` + `index`; the index widens first, so that constant offsets
// added to `base` stay in the address instead of in 32-bit arithmetic.
QUVELORA_ROUNDS_FN const std::uint8_t* at(const std::uint8_t* base, unsigned index) {
    return base + static_cast<std::size_t>(index);
}

// xor_nibbles is one state byte, given as its two nibbles, through its
// 256-byte XOR table with key byte `k`: the state nibble is the high half of
// each index, the key nibble the low half.
QUVELORA_ROUNDS_FN unsigned xor_nibbles(const std::uint8_t* t, unsigned vh, unsigned vl,
                                        unsigned k) {
    const unsigned high = load_byte(at(t, ((vh << 8) | k) >> 4)) & 0xF0u;
    const unsigned low = load_byte(at(t, (vl << 4) | (k & 0x0Fu))) >> 4;
    return high | low;
}

#if QUVELORA_ROUNDS_BMI
// fold_operands holds what the fold of one pass needs from each
// contribution byte s, split off from all 64 of them at once with vector
// operations, so that every packed read takes its index part and its nibble
// selection ready-made from memory. Element 16 j + 4 c + m belongs to byte m
// of the entry at (j, c). Row 3 starts the fold: the first step's indexes
// combine rows 3 and 2 and are complete. It also holds the nibbles of the
// round key that the pass XORs in, so it is wiped like the schedule.
struct fold_operands {
    std::uint32_t first_high[16];  // (s2 & 0x70) | (s3 >> 4)
    std::uint32_t first_low[16];   // (s2 & 7) << 4 | (s3 & 15)
    std::uint32_t key_high[16];    // the next round key's nibbles, by position
    std::uint32_t key_low[16];
    std::uint32_t high_index[32];  // rows 0 and 1: s & 0x70, the even table's index part
    std::uint32_t low_index[32];   // rows 0 and 1: (s & 7) << 4, the odd table's
    // The nibble selections, as two bit-field controls: bits 0..7 the
    // start, 4 for the high nibble, 0 for the low one; bits 8..15 the
    // length, 4. The even read takes the nibble that bit 7 of s picks, with
    // the control in bits 0..15; the odd read the one that bit 3 picks, with
    // the control in bits 16..31.
    std::uint32_t picks[48];
};

// pick is the nibble of `byte` that `control` names: one bit-field
// extraction.
QUVELORA_ROUNDS_FN unsigned pick(unsigned byte, unsigned control) {
    return __builtin_ia32_bextr_u32(byte, control);
}

// entry_row gathers the four-byte T-box entries of positions (j, 0..3):
// byte 4 c + m of the result is byte m of the entry at (j, c).
QUVELORA_ROUNDS_FN __m128i entry_row(const std::uint8_t* tbox, const std::uint32_t* cur, int j) {
    __m128i words[4];
    for (int c = 0; c < 4; ++c) {
        std::uint32_t w;
        std::memcpy(&w, tbox + 1024 * (4 * j + c) + 4 * static_cast<std::size_t>(cur[4 * j + c]),
                    sizeof w);
        words[c] = _mm_cvtsi32_si128(static_cast<int>(w));
    }
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(words[0], words[1]),
                              _mm_unpacklo_epi32(words[2], words[3]));
}

// store_picks stores the shifts in `even` and `odd`, 0 or 4 per byte, as
// 16 pairs of bit-field controls of length 4 at `out`.
QUVELORA_ROUNDS_FN void store_picks(std::uint32_t* out, __m128i even, __m128i odd) {
    const __m128i length = _mm_set1_epi8(4);
    const __m128i even_low = _mm_unpacklo_epi8(even, length);
    const __m128i even_high = _mm_unpackhi_epi8(even, length);
    const __m128i odd_low = _mm_unpacklo_epi8(odd, length);
    const __m128i odd_high = _mm_unpackhi_epi8(odd, length);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(even_low, odd_low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(even_low, odd_low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(even_high, odd_high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(even_high, odd_high));
}

// store_widened stores the 16 bytes of `v` as 16 words at `out`.
QUVELORA_ROUNDS_FN void store_widened(std::uint32_t* out, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(v, zero);
    const __m128i high = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(high, zero));
}

QUVELORA_ROUNDS_FN void split_contributions(const std::uint8_t* tbox, const std::uint32_t* cur,
                                            const std::uint8_t* key, fold_operands& ops) {
    // Shifts work on 16-bit lanes; the masks keep only bits that came from
    // the same byte.
    const __m128i m70 = _mm_set1_epi8(0x70);
    const __m128i m04 = _mm_set1_epi8(0x04);
    const __m128i m0f = _mm_set1_epi8(0x0F);
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    store_widened(ops.key_high, _mm_and_si128(_mm_srli_epi16(k, 4), m0f));
    store_widened(ops.key_low, _mm_and_si128(k, m0f));
    __m128i rows[4];
    for (int j = 0; j < 4; ++j) rows[j] = entry_row(tbox, cur, j);
    for (int j = 0; j < 3; ++j) {
        const __m128i s = rows[j];
        if (j < 2) {
            store_widened(ops.high_index + 16 * j, _mm_and_si128(s, m70));
            store_widened(ops.low_index + 16 * j, _mm_and_si128(_mm_slli_epi16(s, 4), m70));
        }
        store_picks(ops.picks + 16 * j, _mm_and_si128(_mm_srli_epi16(s, 5), m04),
                    _mm_and_si128(_mm_srli_epi16(s, 1), m04));
    }
    store_widened(ops.first_high, _mm_or_si128(_mm_and_si128(rows[2], m70),
                                               _mm_and_si128(_mm_srli_epi16(rows[3], 4), m0f)));
    store_widened(ops.first_low, _mm_or_si128(_mm_and_si128(_mm_slli_epi16(rows[2], 4), m70),
                                              _mm_and_si128(rows[3], m0f)));
    // The fold reads every operand from memory, as part of its
    // instructions; left alone, the compiler moves them over from vector
    // registers one by one.
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+m"(ops));
#endif
}

// One full pass: `cur` holds the T-box entry index of every position after
// the row shift, `next` receives those of the following pass, XORed with
// round key `key`. `ops` is scratch space.
template <int Step>
QUVELORA_ROUNDS_FN void fold_pass(const table_set& t, const std::uint32_t* __restrict cur,
                                  std::uint32_t* __restrict next, const std::uint8_t* key,
                                  fold_operands& ops) {
    // One base register per table, with constant offsets per position: left
    // alone, the compiler hoists dozens of per-position pointers out of the
    // loop and spills them.
    const std::uint8_t* round_xor = opaque(t.round_xor);
    const std::uint8_t* fold = opaque(t.fold);
    split_contributions(opaque(t.tbox), cur, key, ops);
    QUVELORA_UNROLL(16)
    for (int n = 0; n < 16; ++n) {
        // The contribution of row j to the new byte at (m, c) is byte m of
        // the entry at (j, c).
        const int m = n >> 2;
        const int c = n & 3;
        const std::uint8_t* g = fold + kFoldGroupBytes * n;
        unsigned vh = 0;
        unsigned vl = 0;
        QUVELORA_UNROLL(3)
        for (int j = 2; j >= 0; --j) {
            const int e = 16 * j + 4 * c + m;
            const std::uint8_t* even = g + 256 * j;
            const unsigned high_index = j == 2 ? ops.first_high[4 * c + m] : ops.high_index[e] | vh;
            const unsigned low_index = j == 2 ? ops.first_low[4 * c + m] : ops.low_index[e] | vl;
            const unsigned high = load_byte(at(even, high_index));
            const unsigned low = load_byte(at(even + 128, low_index));
            const unsigned picks = ops.picks[e];
            vh = pick(high, picks);
            vl = pick(low, picks >> 16);
        }
        const std::uint8_t* x = round_xor + 256 * n;
        const unsigned high = load_byte(at(x, (vh << 4) | ops.key_high[n])) & 0xF0u;
        const unsigned low = load_byte(at(x, (vl << 4) | ops.key_low[n])) >> 4;
        next[dest_of(n, Step)] = high | low;
    }
}

// nibble_operands is what the fold of one pass over the unpacked fold
// tables (tables/single_block_layout.h) needs from each contribution byte s,
// split off from all 64 of them at once: the index parts that each step ORs
// with the running nibbles. Element 16 j + 4 c + m belongs to byte m of the
// entry at (j, c); row 3 starts the fold with complete first indexes. It
// holds the round key's nibbles too, so it is wiped like the schedule.
struct nibble_operands {
    std::uint32_t first_high[16];  // (s2 & 0xF0) | (s3 >> 4)
    std::uint32_t first_low[16];   // (s3 & 15) << 4 | (s2 & 15)
    std::uint32_t key_high[16];    // the next round key's nibbles, by position
    std::uint32_t key_low[16];
    std::uint32_t high_index[32];  // rows 0 and 1: s & 0xF0
    std::uint32_t low_index[32];   // rows 0 and 1: s & 0x0F
};

QUVELORA_ROUNDS_FN void split_for_nibbles(const std::uint8_t* tbox, const std::uint32_t* cur,
                                          const std::uint8_t* key, nibble_operands& ops) {
    const __m128i mf0 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i m0f = _mm_set1_epi8(0x0F);
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    store_widened(ops.key_high, _mm_and_si128(_mm_srli_epi16(k, 4), m0f));
    store_widened(ops.key_low, _mm_and_si128(k, m0f));
    __m128i rows[4];
    for (int j = 0; j < 4; ++j) rows[j] = entry_row(tbox, cur, j);
    for (int j = 0; j < 2; ++j) {
        store_widened(ops.high_index + 16 * j, _mm_and_si128(rows[j], mf0));
        store_widened(ops.low_index + 16 * j, _mm_and_si128(rows[j], m0f));
    }
    store_widened(ops.first_high, _mm_or_si128(_mm_and_si128(rows[2], mf0),
                                               _mm_and_si128(_mm_srli_epi16(rows[3], 4), m0f)));
    store_widened(ops.first_low, _mm_or_si128(_mm_and_si128(_mm_slli_epi16(rows[3], 4), mf0),
                                              _mm_and_si128(rows[2], m0f)));
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+m"(ops));
#endif
}

// One full pass over the unpacked fold tables at `nibbles`, otherwise as
// fold_pass.
template <int Step>
QUVELORA_ROUNDS_FN void nibble_fold_pass(const table_set& t, const std::uint8_t* nibbles,
                                         const std::uint32_t* __restrict cur,
                                         std::uint32_t* __restrict next, const std::uint8_t* key,
                                         nibble_operands& ops) {
    const std::uint8_t* round_xor = opaque(t.round_xor);
    const std::uint8_t* fold = opaque(nibbles);
    split_for_nibbles(opaque(t.tbox), cur, key, ops);
    QUVELORA_UNROLL(16)
    for (int n = 0; n < 16; ++n) {
        const int m = n >> 2;
        const int c = n & 3;
        const std::uint8_t* g = fold + kNibbleGroupBytes * n;
        unsigned vh = 0;
        unsigned vl = 0;
        QUVELORA_UNROLL(3)
        for (int j = 2; j >= 0; --j) {
            const int e = 16 * j + 4 * c + m;
            const unsigned high_index = j == 2 ? ops.first_high[4 * c + m] : ops.high_index[e] | vh;
            const unsigned low_index = j == 2 ? ops.first_low[4 * c + m] : ops.low_index[e] | vl;
            vh = load_byte(at(g + 512 * j, high_index));
            vl = load_byte(at(g + 512 * j + 256, low_index));
        }
        const std::uint8_t* x = round_xor + 256 * n;
        const unsigned high = load_byte(at(x, vh | ops.key_high[n])) & 0xF0u;
        const unsigned low = load_byte(at(x, vl | ops.key_low[n])) >> 4;
        next[dest_of(n, Step)] = high | low;
    }
}
#else
// fold_step combines the contribution `s` with the running byte, held as its
// two nibbles `vh` and `vl`, through the pair of packed nibble tables at
// `even` and `even` + 128. An index of 128 or more reads the high half of
// byte index - 128: the index's top bit is bit 7 of `s` for the even table
// and bit 3 for the odd one, and it picks a shift of 4 or 0. Keeping the
// nibbles apart saves splitting the byte again at every step.
QUVELORA_ROUNDS_FN void fold_step(const std::uint8_t* even, unsigned s, unsigned& vh,
                                  unsigned& vl) {
    const unsigned high = load_byte(at(even, (s & 0x70u) | vh));
    const unsigned low = load_byte(at(even + 128, ((s << 4) & 0x70u) | vl));
    vh = (high >> ((s >> 5) & 4u)) & 0x0Fu;
    vl = (low >> ((s >> 1) & 4u)) & 0x0Fu;
}

// The portable pass needs no scratch space.
struct fold_operands {};

// One full pass: `cur` holds the T-box entry index of every position after
// the row shift, `next` receives those of the following pass, XORed with
// round key `key`.
template <int Step>
QUVELORA_ROUNDS_FN void fold_pass(const table_set& t, const std::uint32_t* __restrict cur,
                                  std::uint32_t* __restrict next, const std::uint8_t* key,
                                  fold_operands&) {
    // One base register per table, with constant offsets per position: left
    // alone, the compiler hoists dozens of per-position pointers out of the
    // loop and spills them.
    const std::uint8_t* round_xor = opaque(t.round_xor);
    const std::uint8_t* tbox = opaque(t.tbox);
    const std::uint8_t* fold = opaque(t.fold);
    QUVELORA_UNROLL(4)
    for (int c = 0; c < 4; ++c) {
        // The entries of column c serve the four new bytes of column c: the
        // contribution of row j to the new byte at (m, c) is byte m of the
        // entry at (j, c).
        const std::size_t x0 = 4 * static_cast<std::size_t>(cur[c]);
        const std::size_t x1 = 4 * static_cast<std::size_t>(cur[4 + c]);
        const std::size_t x2 = 4 * static_cast<std::size_t>(cur[8 + c]);
        const std::size_t x3 = 4 * static_cast<std::size_t>(cur[12 + c]);
        QUVELORA_UNROLL(4)
        for (int m = 0; m < 4; ++m) {
            const int n = 4 * m + c;
            const std::uint8_t* g = fold + kFoldGroupBytes * n;
            const unsigned v = load_byte(tbox + 1024 * (12 + c) + m + x3);
            unsigned vh = v >> 4;
            unsigned vl = v & 0x0Fu;
            fold_step(g + 512, load_byte(tbox + 1024 * (8 + c) + m + x2), vh, vl);
            fold_step(g + 256, load_byte(tbox + 1024 * (4 + c) + m + x1), vh, vl);
            fold_step(g, load_byte(tbox + 1024 * c + m + x0), vh, vl);
            next[dest_of(n, Step)] = xor_nibbles(round_xor + 256 * n, vh, vl, key[n]);
        }
    }
}

// The portable passes over the unpacked fold tables need no scratch space
// either.
struct nibble_operands {};

// nibble_step is fold_step on the unpacked tables at `high_table` and
// `high_table` + 256 (tables/single_block_layout.h), with the low nibble
// kept shifted left by 4.
QUVELORA_ROUNDS_FN void nibble_step(const std::uint8_t* high_table, unsigned s, unsigned& vh,
                                    unsigned& vl4) {
    vh = load_byte(at(high_table, (s & 0xF0u) | vh));
    vl4 = load_byte(at(high_table + 256, vl4 | (s & 0x0Fu)));
}

// One full pass over the unpacked fold tables at `nibbles`, otherwise as
// fold_pass.
template <int Step>
QUVELORA_ROUNDS_FN void nibble_fold_pass(const table_set& t, const std::uint8_t* nibbles,
                                         const std::uint32_t* __restrict cur,
                                         std::uint32_t* __restrict next, const std::uint8_t* key,
                                         nibble_operands&) {
    const std::uint8_t* round_xor = opaque(t.round_xor);
    const std::uint8_t* tbox = opaque(t.tbox);
    const std::uint8_t* fold = opaque(nibbles);
    QUVELORA_UNROLL(4)
    for (int c = 0; c < 4; ++c) {
        const std::size_t x0 = 4 * static_cast<std::size_t>(cur[c]);
        const std::size_t x1 = 4 * static_cast<std::size_t>(cur[4 + c]);
        const std::size_t x2 = 4 * static_cast<std::size_t>(cur[8 + c]);
        const std::size_t x3 = 4 * static_cast<std::size_t>(cur[12 + c]);
        QUVELORA_UNROLL(4)
        for (int m = 0; m < 4; ++m) {
            const int n = 4 * m + c;
            const std::uint8_t* g = fold + kNibbleGroupBytes * n;
            const unsigned v = load_byte(tbox + 1024 * (12 + c) + m + x3);
            unsigned vh = v >> 4;
            unsigned vl4 = (v << 4) & 0xF0u;
            nibble_step(g + 1024, load_byte(tbox + 1024 * (8 + c) + m + x2), vh, vl4);
            nibble_step(g + 512, load_byte(tbox + 1024 * (4 + c) + m + x1), vh, vl4);
            nibble_step(g, load_byte(tbox + 1024 * c + m + x0), vh, vl4);
            const std::uint8_t* x = round_xor + 256 * n;
            const unsigned k = key[n];
            const unsigned high = load_byte(at(x, vh | (k >> 4))) & 0xF0u;
            const unsigned low = load_byte(at(x, vl4 | (k & 0x0Fu))) >> 4;
            next[dest_of(n, Step)] = high | low;
        }
    }
}
#endif

// serial_rounds is one block's rounds (engine/paths.h, block_rounds); with
// `Nibbles`, the passes read the unpacked fold tables at `nibbles`, else the
// packed ones of `t`.
template <int Step, bool Nibbles>
QUVELORA_ROUNDS_FN void serial_rounds(const table_set& t, const std::uint8_t* nibbles,
                                      const std::uint8_t* in, const std::uint8_t* schedule,
                                      std::int32_t rounds, std::uint8_t* out) {
    std::uint32_t a[16];
    std::uint32_t b[16];
    std::conditional_t<Nibbles, nibble_operands, fold_operands> ops;

    {
        const std::uint8_t* round_xor = opaque(t.round_xor);
        QUVELORA_UNROLL(16)
        for (int n = 0; n < 16; ++n) {
            const unsigned x = in[(n >> 2) + 4 * (n & 3)];
            const std::uint8_t* map = t.input_map + 16 * n;
            a[dest_of(n, Step)] =
                xor_nibbles(round_xor + 256 * n, map[x >> 4], map[x & 0x0Fu], schedule[n]);
        }
    }

    // rounds - 1 passes, each reading one array and writing the other. One
    // pass per iteration keeps the loop small enough for the CPU's decoded
    // instruction cache.
    const std::uint8_t* key = schedule + 16;
    std::uint32_t* cur = a;
    std::uint32_t* next = b;
    for (std::int32_t i = 0; i < rounds - 1; ++i, key += 16) {
        if constexpr (Nibbles)
            nibble_fold_pass<Step>(t, nibbles, cur, next, key, ops);
        else
            fold_pass<Step>(t, cur, next, key, ops);
        std::uint32_t* const done = cur;
        cur = next;
        next = done;
    }
    // Read back from memory: left to the compiler, the last pass's results
    // are stored twice, once more to spill slots.
    const std::uint32_t* last = opaque(cur);

    // `last` holds the entries after the XOR with the second-to-last round
    // key: the final substitution and the XOR with the last key remain. `in`
    // was read completely at the start, so `out` may be the same buffer.
    // Each byte goes straight to `out`: gathered first, the plain block
    // would sit in a compiler temporary on the stack that nothing wipes.
    QUVELORA_UNROLL(16)
    for (int p = 0; p < 16; ++p) {
        const unsigned z = t.final_sub[256 * p + last[p]];
        out[(p >> 2) + 4 * (p & 3)] = static_cast<std::uint8_t>(
            opaque(xor_nibbles(t.final_xor + 256 * p, z >> 4, z & 0x0Fu, key[p])));
    }

    secure_wipe(a, sizeof a);
    secure_wipe(b, sizeof b);
    secure_wipe(&ops, sizeof ops);
}
