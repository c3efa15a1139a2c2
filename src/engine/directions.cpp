// The library's two directions: the block transforms on its encryption
// tables with the left row shift, and on its decryption tables with the
// right one. The modes reach the engine only through these.
#include "engine/block.h"

namespace quvelora {

void encrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out) {
    transform_block(encrypt_tables, row_shift::left, in, schedule, rounds, out);
}

void decrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out) {
    transform_block(decrypt_tables, row_shift::right, in, schedule, rounds, out);
}

void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    transform_blocks(encrypt_tables, row_shift::left, in, out, count, schedule, rounds,
                     detected_engine_path());
}

void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    transform_blocks(decrypt_tables, row_shift::right, in, out, count, schedule, rounds,
                     detected_engine_path());
}

}  // namespace quvelora
