// The library's two directions: the block transforms on its encryption
// tables with the left row shift, and on its decryption tables with the
// right one. The modes reach the engine only through these.
//
// In the hardened build every call, one block or many, goes through the
// hidden transform, with a ChaCha20 stream seeded from the operating
// system's CSPRNG for that call alone. Should the
// operating system refuse it, the process is aborted: the hardened library
// never computes a block in the open, and no status of the public header
// means "no randomness" (a call that has already reported its output length
// cannot fail afterwards).
#include "engine/block.h"

#include "quvelora/wipe.h"

#if defined(QUVELORA_HARDENED)
#include <cstdlib>

#include "engine/hardened.h"
#endif

namespace quvelora {

#if defined(QUVELORA_HARDENED)

namespace {

void hidden(const table_set& tables, const hidden_layout& layout, row_shift shift,
            const std::uint8_t* in, std::uint8_t* out, std::size_t count,
            const std::uint8_t* schedule, std::int32_t rounds) {
    // No blocks, no draw from the operating system.
    if (count == 0) return;
    os_random os;
    stream_random source(os);
    if (!transform_blocks_hidden(tables, layout, shift, in, out, count, schedule, rounds,
                                 detected_engine_path(), source))
        std::abort();
}

}  // namespace

void encrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out) {
    hidden(encrypt_tables, tables::encrypt_hidden_layout, row_shift::left, in, out, 1, schedule,
           rounds);
}

void decrypt_block(const std::uint8_t* in, const std::uint8_t* schedule, std::int32_t rounds,
                   std::uint8_t* out) {
    hidden(decrypt_tables, tables::decrypt_hidden_layout, row_shift::right, in, out, 1, schedule,
           rounds);
}

void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    hidden(encrypt_tables, tables::encrypt_hidden_layout, row_shift::left, in, out, count, schedule,
           rounds);
}

void decrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    hidden(decrypt_tables, tables::decrypt_hidden_layout, row_shift::right, in, out, count,
           schedule, rounds);
}

// The whole chain is one call: one stream and one preparation for all its
// passes.
void encrypt_chain(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                   const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds) {
    if (count == 0) return;
    os_random os;
    stream_random source(os);
    if (!chain_blocks_hidden(encrypt_tables, tables::encrypt_hidden_layout, row_shift::left, in,
                             out, count, iv, schedule, rounds, detected_engine_path(), source))
        std::abort();
}

#else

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

void encrypt_chain(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                   const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds) {
    const std::uint8_t* chain = iv;
    alignas(16) std::uint8_t block[16];
    for (std::size_t i = 0; i < count; ++i) {
        for (int b = 0; b < 16; ++b)
            block[b] = static_cast<std::uint8_t>(in[16 * i + b] ^ chain[b]);
        transform_block(encrypt_tables, row_shift::left, block, schedule, rounds, out + 16 * i);
        chain = out + 16 * i;
    }
    secure_wipe(block, sizeof block);
}

#endif

}  // namespace quvelora
