#include "engine/block.h"

namespace quvelora {

void decrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out) {
    transform_block(decrypt_tables, row_shift::right, in, schedule, rounds, out);
}

void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    for (std::size_t b = 0; b < count; ++b)
        decrypt_block(in + 16 * b, schedule, rounds, out + 16 * b);
}

}  // namespace quvelora
