// The block functions of the hardened build: every call, one block or
// many, goes through the hardened passes (engine/hardened/passes.h), with a
// ChaCha20 stream seeded from the operating system's CSPRNG for that call
// alone. Should the operating system refuse it, the process is aborted: the
// hardened library never computes a block in the open, and no status of the
// public header means "no randomness" (a call that has already reported its
// output length cannot fail afterwards).
#include "engine/block.h"

#include <cstdlib>

#include "engine/hardened/passes.h"
#include "engine/hardened/random_source.h"
#include "tables/tables.h"

namespace quvelora {
namespace {

void run_hardened(const table_set& tables, const hardened_layout& layout, row_shift shift,
                  const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                  const std::uint8_t* schedule, std::int32_t rounds) {
    // No blocks, no draw from the operating system.
    if (count == 0) return;
    os_random os;
    stream_random source(os);
    if (!transform_blocks_hardened(tables, layout, shift, in, out, count, schedule, rounds,
                                   detected_bulk_path(), source))
        std::abort();
}

}  // namespace

void encrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out) {
    run_hardened(encrypt_tables, tables::encrypt_hardened_layout, row_shift::left, in, out, 1,
                 schedule, rounds);
}

void decrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out) {
    run_hardened(decrypt_tables, tables::decrypt_hardened_layout, row_shift::right, in, out, 1,
                 schedule, rounds);
}

void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    run_hardened(encrypt_tables, tables::encrypt_hardened_layout, row_shift::left, in, out, count,
                 schedule, rounds);
}

void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    run_hardened(decrypt_tables, tables::decrypt_hardened_layout, row_shift::right, in, out, count,
                 schedule, rounds);
}

// The whole chain is one call: one stream and one preparation for all its
// passes.
void encrypt_chain(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                   const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds) {
    if (count == 0) return;
    os_random os;
    stream_random source(os);
    if (!chain_blocks_hardened(encrypt_tables, tables::encrypt_hardened_layout, row_shift::left, in,
                               out, count, iv, schedule, rounds, detected_bulk_path(), source))
        std::abort();
}

}  // namespace quvelora
