// The bulk transform of independent blocks: as many as the AVX2 path takes,
// the rest one at a time.
#include "engine/bulk_avx2.h"
#include "engine/paths.h"

namespace quvelora {

void transform_blocks(const table_set& tables, row_shift shift, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t count, const std::uint8_t* schedule,
                      std::int32_t rounds, bulk_path path) {
    std::size_t done = 0;
#if QUVELORA_X86_64
    if (path == bulk_path::avx2)
        done = transform_blocks_avx2(tables, shift, in, out, count, schedule, rounds);
#else
    (void)path;
#endif
    const block_rounds one = detected_rounds(shift);
    for (std::size_t b = done; b < count; ++b)
        one(tables, in + 16 * b, schedule, rounds, out + 16 * b);
}

}  // namespace quvelora
