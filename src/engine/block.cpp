// The block functions of the default build: the library's two table sets
// with the row shift of their direction, on the fastest paths of the running
// CPU (engine/paths.h).
#include "engine/block.h"

#include "engine/paths.h"
#include "quvelora/wipe.h"
#include "tables/tables.h"

namespace quvelora {

// Nothing to draw: the default build has no randomness.
engine_call::engine_call() noexcept = default;
engine_call::~engine_call() = default;

void encrypt_block(engine_call&, const std::uint8_t* in, const std::uint8_t* schedule,
                   std::int32_t rounds, std::uint8_t* out) {
    detected_rounds(row_shift::left)(encrypt_tables, in, schedule, rounds, out);
}

void decrypt_block(engine_call&, const std::uint8_t* in, const std::uint8_t* schedule,
                   std::int32_t rounds, std::uint8_t* out) {
    detected_rounds(row_shift::right)(decrypt_tables, in, schedule, rounds, out);
}

void encrypt_blocks(engine_call&, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    transform_blocks(encrypt_tables, row_shift::left, in, out, count, schedule, rounds,
                     detected_bulk_path());
}

void decrypt_blocks(engine_call&, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    transform_blocks(decrypt_tables, row_shift::right, in, out, count, schedule, rounds,
                     detected_bulk_path());
}

// Each block needs the ciphertext of the one before, so the chain runs on
// the single-block rounds.
void encrypt_chain(engine_call&, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                   const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds) {
    const block_rounds encrypt = detected_rounds(row_shift::left);
    const std::uint8_t* chain = iv;
    alignas(16) std::uint8_t block[16];
    for (std::size_t i = 0; i < count; ++i) {
        for (int b = 0; b < 16; ++b)
            block[b] = static_cast<std::uint8_t>(in[16 * i + b] ^ chain[b]);
        encrypt(encrypt_tables, block, schedule, rounds, out + 16 * i);
        chain = out + 16 * i;
    }
    secure_wipe(block, sizeof block);
}

}  // namespace quvelora
