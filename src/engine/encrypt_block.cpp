/*
 * Pairs the encryption tables with the left row shift for one block or many. The two must change
 * together, because the shift also selects which direction's bulk passes run.
 */
#include "engine/block.h"

namespace quvelora {

void encrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out) {
    transform_block(encrypt_tables, row_shift::left, in, schedule, rounds, out);
}

void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    transform_blocks(encrypt_tables, row_shift::left, in, out, count, schedule, rounds,
                     detected_engine_path());
}

}  // namespace quvelora
