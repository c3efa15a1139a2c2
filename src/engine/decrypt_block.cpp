/*
 * Binds the block transforms to the decryption tables and the right row shift, so callers choose
 * neither. Only the many-block form passes on the detected engine path.
 */
#include "engine/block.h"

namespace quvelora {

void decrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out) {
    transform_block(decrypt_tables, row_shift::right, in, schedule, rounds, out);
}

void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    transform_blocks(decrypt_tables, row_shift::right, in, out, count, schedule, rounds,
                     detected_engine_path());
}

}  // namespace quvelora
