// The engine's paths: the implementations of the rounds, all computing the
// same bytes from the same constant tables, and the choice among them that
// the running CPU allows. Two kinds exist:
// - single-block rounds (engine/single_block.cpp): portable, or on x86-64
//   with BMI1 (operands split with SSE2, nibbles picked by bextr);
// - the bulk transform of many independent blocks: 64 at a time with
//   AVX-512 VBMI (engine/bulk_avx512.h), 32 at a time with AVX2
//   (engine/bulk_avx2.h), the rest one at a time.
// The choice is made on every call from the CPU's feature bits and the
// register state the operating system enables (quvelora/cpu.h); the library
// keeps no state.
#ifndef QUVELORA_ENGINE_PATHS_H
#define QUVELORA_ENGINE_PATHS_H

#include <cstddef>
#include <cstdint>

#include "quvelora/cpu.h"
#include "quvelora/table_layout.h"
#include "tables/single_block_layout.h"
#include "tables/vbmi_layout.h"

namespace quvelora {

// block_path names an implementation of the single-block rounds.
enum class block_path {
    portable,  // any CPU
    bmi,       // x86-64 with BMI1
};

// bulk_path names an implementation of the bulk transform, narrowest first
// (a build may cap the path it takes, engine/block.cpp).
enum class bulk_path {
    single_block,  // one block at a time, any CPU
    avx2,          // 32 blocks at a time with AVX2 shuffles and gathers
    avx512,        // 64 blocks at a time with AVX-512 VBMI permutes
};

// detected_block_path is the fastest single-block path this CPU runs.
inline block_path detected_block_path() {
    return cpu_has_bmi() ? block_path::bmi : block_path::portable;
}

// bulk_path_for is the fastest bulk path under the given conditions: AVX-512
// where `avx512` says its code runs, else AVX2 where `avx2`, else one block
// at a time.
constexpr bulk_path bulk_path_for(bool avx2, const avx512_conditions& avx512) {
    if (avx512_usable(avx512)) return bulk_path::avx512;
    return avx2 ? bulk_path::avx2 : bulk_path::single_block;
}

// detected_bulk_path is the fastest bulk path this CPU runs of those the
// hardened build has, which stops at AVX2: its trace assessment runs under
// valgrind, which executes no AVX-512 code.
inline bulk_path detected_bulk_path() {
    return cpu_has_avx2() ? bulk_path::avx2 : bulk_path::single_block;
}

// detected_default_bulk_path is the fastest bulk path this CPU and its
// operating system run, the default build's choice.
inline bulk_path detected_default_bulk_path() {
    return bulk_path_for(cpu_has_avx2(), detected_avx512_conditions());
}

// block_rounds runs one block through `tables`: input mapping, `rounds` - 1
// full passes, the final pass, and out in column order. `layout` is the
// single-block layout derived from `tables`, whose unpacked fold tables the
// passes then read, or null: then they read the packed ones. Round key i is
// schedule bytes 16 i .. 16 i + 15; exactly `rounds` + 1 keys are read. `in`
// is read completely before `out` is written, so they may be the same.
using block_rounds = void (*)(const table_set& tables, const single_block_layout* layout,
                              const std::uint8_t* in, const std::uint8_t* schedule,
                              std::int32_t rounds, std::uint8_t* out);

// rounds_on is the single-block rounds of `path` with row shift `shift`. A
// path the CPU lacks must not be asked for.
block_rounds rounds_on(block_path path, row_shift shift);

// detected_rounds is rounds_on the detected block path.
inline block_rounds detected_rounds(row_shift shift) {
    return rounds_on(detected_block_path(), shift);
}

// transform_blocks runs `count` independent blocks through `tables`, whose
// derived layouts are `layout` and `single`, on `path`; `in` == `out` is
// allowed, other overlaps are not. A path the CPU lacks must not be asked
// for.
void transform_blocks(const table_set& tables, const vbmi_layout& layout,
                      const single_block_layout& single, row_shift shift, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                      std::int32_t rounds, bulk_path path);

// transform_blocks without derived layouts runs the paths that need none,
// the single-block rounds on the packed fold tables; asked for AVX-512, it
// runs AVX2.
void transform_blocks(const table_set& tables, row_shift shift, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                      std::int32_t rounds, bulk_path path);

}  // namespace quvelora

#endif
