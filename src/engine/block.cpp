// The block functions of the default build: the library's two table sets
// with the row shift of their direction, on the fastest paths of the running
// CPU (engine/paths.h).
#include "engine/block.h"

#include "engine/bulk_avx512.h"
#include "engine/paths.h"
#include "quvelora/wipe.h"
#include "tables/tables.h"

namespace quvelora {
namespace {

// The widest bulk path this build takes (QUVELORA_WIDEST_BULK_PATH of the
// build, for comparing paths); the paths are declared narrowest first.
#ifndef QUVELORA_WIDEST_BULK_PATH
#define QUVELORA_WIDEST_BULK_PATH bulk_path::avx512
#endif
constexpr bulk_path kWidestBulkPath = QUVELORA_WIDEST_BULK_PATH;

// bulk_path_of is the path for `count` blocks: too few for any bulk pass run
// one at a time without reading XCR0, which a 16-byte call would notice.
bulk_path bulk_path_of(std::size_t count) {
    if (count < kAvx512PadThreshold) return bulk_path::single_block;
    const bulk_path detected = detected_default_bulk_path();
    return detected > kWidestBulkPath ? kWidestBulkPath : detected;
}

}  // namespace

// Nothing to draw: the default build has no randomness.
engine_call::engine_call() noexcept = default;
engine_call::~engine_call() = default;

void encrypt_block(engine_call&, const std::uint8_t* in, const std::uint8_t* schedule,
                   std::int32_t rounds, std::uint8_t* out) {
    detected_rounds(row_shift::left)(encrypt_tables, &tables::encrypt_single_block_layout, in,
                                     schedule, rounds, out);
}

void decrypt_block(engine_call&, const std::uint8_t* in, const std::uint8_t* schedule,
                   std::int32_t rounds, std::uint8_t* out) {
    detected_rounds(row_shift::right)(decrypt_tables, &tables::decrypt_single_block_layout, in,
                                      schedule, rounds, out);
}

void encrypt_blocks(engine_call&, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    transform_blocks(encrypt_tables, tables::encrypt_vbmi_layout,
                     tables::encrypt_single_block_layout, row_shift::left, in, out, count, schedule,
                     rounds, bulk_path_of(count));
}

void decrypt_blocks(engine_call&, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    transform_blocks(decrypt_tables, tables::decrypt_vbmi_layout,
                     tables::decrypt_single_block_layout, row_shift::right, in, out, count,
                     schedule, rounds, bulk_path_of(count));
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
        encrypt(encrypt_tables, &tables::encrypt_single_block_layout, block, schedule, rounds,
                out + 16 * i);
        chain = out + 16 * i;
    }
    secure_wipe(block, sizeof block);
}

}  // namespace quvelora
