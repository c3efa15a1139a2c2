// The bulk transform of independent blocks: as many as the widest path asked
// for takes, the rest one at a time.
#include "engine/bulk_avx2.h"
#include "engine/bulk_avx512.h"
#include "engine/paths.h"

namespace quvelora {
namespace {

// Both overloads end here; `layout` and `single` are null when the caller has no derived layouts.
// The vector path does a leading run of blocks and returns its length, and the loop finishes from
// there.
void transform_from(const table_set& tables, const vbmi_layout* layout,
                    const single_block_layout* single, row_shift shift, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                    std::int32_t rounds, bulk_path path) {
    std::size_t done = 0;
#if QUVELORA_X86_64
    // The AVX-512 passes dereference the layout, so without one an avx512 request falls to the
    // AVX2 path. The CPU is not checked here: `path` must already be one that it supports.
    if (path == bulk_path::avx512 && layout != nullptr)
        done = transform_blocks_avx512(tables, *layout, shift, in, out, count, schedule, rounds);
    else if (path != bulk_path::single_block)
        done = transform_blocks_avx2(tables, shift, in, out, count, schedule, rounds);
#else
    (void)layout;
    (void)path;
#endif
    const block_rounds one = detected_rounds(shift);
    // With 100 blocks, AVX2 does three passes of 32 and leaves 4, below its padding threshold of
    // 8, for this loop; AVX-512 pads the 36 left after its first pass, so `done` is 100 and
    // nothing remains.
    for (std::size_t b = done; b < count; ++b)
        one(tables, single, in + 16 * b, schedule, rounds, out + 16 * b);
}

}  // namespace

void transform_blocks(const table_set& tables, const vbmi_layout& layout,
                      const single_block_layout& single, row_shift shift, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                      std::int32_t rounds, bulk_path path) {
    transform_from(tables, &layout, &single, shift, in, out, count, schedule, rounds, path);
}

void transform_blocks(const table_set& tables, row_shift shift, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                      std::int32_t rounds, bulk_path path) {
    transform_from(tables, nullptr, nullptr, shift, in, out, count, schedule, rounds, path);
}

}  // namespace quvelora
