// The white-box block transforms.
#ifndef QUVELORA_ENGINE_BLOCK_H
#define QUVELORA_ENGINE_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "tables/tables.h"

namespace quvelora {

enum class row_shift { left, right };

// engine_path names an implementation of the bulk transform. All of them
// compute the same bytes from the same constant tables.
enum class engine_path {
    single_block,  // one block at a time, any CPU
    avx2,          // 32 blocks at a time with AVX2 shuffles and gathers
};

// block_path names an implementation of the single-block transform; both
// compute the same bytes from the same constant tables.
enum class block_path {
    portable,  // any CPU
    bmi,       // x86-64 with BMI1: operands split with SSE2, nibbles picked by bextr
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUVELORA_HAVE_BMI_PATH 1
#else
#define QUVELORA_HAVE_BMI_PATH 0
#endif

// detected_block_path is the fastest single-block path this CPU runs, read
// on every call like detected_engine_path.
block_path detected_block_path();

// transform_block_on is transform_block on `path`. A path the CPU lacks must
// not be asked for.
void transform_block_on(block_path path, const table_set& tables, row_shift shift,
                        const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                        std::uint8_t* out);

// detected_engine_path is the fastest path this CPU runs, read on every call
// from the feature bits that the compiler's runtime records when it is
// loaded; the library itself keeps no state.
engine_path detected_engine_path();

// transform_block runs one block through `tables` on the detected block
// path: input mapping, `rounds` - 1 full passes, the final pass, and out in
// column order. Round key i is schedule bytes 16 i .. 16 i + 15; exactly
// `rounds` + 1 keys are read.
// `in` is read completely before `out` is written, so they may be the same.
void transform_block(const table_set& tables, row_shift shift, const std::uint8_t* in,
                     const std::uint8_t* schedule, std::int32_t rounds, std::uint8_t* out);

// transform_blocks runs `count` independent blocks through `tables` on
// `path`; `in` == `out` is allowed, other overlaps are not. A path the CPU
// lacks must not be asked for.
void transform_blocks(const table_set& tables, row_shift shift, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                      std::int32_t rounds, engine_path path);

// encrypt_block computes the AES cipher with the library's encryption tables
// and decrypt_block the equivalent inverse cipher with its decryption tables.
// `rounds` is 10, 12 or 14 and `schedule` holds `rounds` + 1 round keys.
void encrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out);
void decrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out);

// encrypt_blocks and decrypt_blocks run `count` independent blocks from `in`
// to `out` on the detected path; `in` == `out` is allowed, other overlaps
// are not.
void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds);
void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds);

// encrypt_chain is CBC encryption's chain of `count` blocks: block i of `in`,
// XORed with output block i - 1 (with the 16 bytes at `iv` for the first),
// goes through encrypt_block into block i of `out`. `in` == `out` is
// allowed, other overlaps are not.
void encrypt_chain(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                   const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds);

}  // namespace quvelora

#endif
