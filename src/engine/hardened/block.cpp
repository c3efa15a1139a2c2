// The block functions of the hardened build: every call, one block or
// many, goes through the hardened passes (engine/hardened/passes.h), with a
// stream (engine/hardened/random_source.h: AES-128 in counter mode, or
// ChaCha8) keyed by the exported call's seed and a nonce of its own.
// The seed is the call's only draw from the operating system, made before
// the call writes anything; should the operating system refuse it, the
// process is aborted: the hardened library never computes a block in the
// open, and no status of the public header means "no randomness" (a call
// that has already reported its output length cannot fail afterwards).
#include "engine/block.h"

#include <cstdlib>

#include "engine/hardened/passes.h"
#include "engine/hardened/random_source.h"
#include "quvelora/os_random.h"
#include "quvelora/wipe.h"
#include "tables/tables.h"

namespace quvelora {

engine_call::engine_call() noexcept : next_nonce(0) {
    std::uint8_t bytes[32];
    if (!os_random_fill(bytes, sizeof bytes)) std::abort();
    for (int i = 0; i < 8; ++i)
        seed[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
                  static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                  static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                  static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    secure_wipe(bytes, sizeof bytes);
}

engine_call::~engine_call() {
    secure_wipe(seed, sizeof seed);
}

namespace {

// call_stream is the stream of the block function that `call` runs next.
// An exported call makes a handful of block-function calls, far from the
// 2^32 nonces.
stream_random call_stream(engine_call& call) {
    return stream_random(call.seed, call.next_nonce++);
}

// run_hardened runs the passes with the next stream of `call`. The stream
// cannot run dry: the longest call (INT32_MAX bytes, a CBC chain of one
// block per pass) asks under 2^35 bytes of it, and a nonce's stream holds
// 2^38 (ChaCha8; the counter-mode stream far more). Should it fail anyway,
// the process aborts as for a refusal.
void run_hardened(engine_call& call, const table_set& tables, const hardened_layout& layout,
                  row_shift shift, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                  const std::uint8_t* schedule, std::int32_t rounds) {
    if (count == 0) return;
    stream_random source = call_stream(call);
    if (!transform_blocks_hardened(tables, layout, shift, in, out, count, schedule, rounds,
                                   detected_bulk_path(), source))
        std::abort();
}

}  // namespace

void encrypt_block(engine_call& call, const std::uint8_t* in, const std::uint8_t* schedule,
                   std::int32_t rounds, std::uint8_t* out) {
    run_hardened(call, encrypt_tables, tables::encrypt_hardened_layout, row_shift::left, in, out, 1,
                 schedule, rounds);
}

void decrypt_block(engine_call& call, const std::uint8_t* in, const std::uint8_t* schedule,
                   std::int32_t rounds, std::uint8_t* out) {
    run_hardened(call, decrypt_tables, tables::decrypt_hardened_layout, row_shift::right, in, out,
                 1, schedule, rounds);
}

void encrypt_blocks(engine_call& call, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    run_hardened(call, encrypt_tables, tables::encrypt_hardened_layout, row_shift::left, in, out,
                 count, schedule, rounds);
}

void decrypt_blocks(engine_call& call, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                    const std::uint8_t* schedule, std::int32_t rounds) {
    run_hardened(call, decrypt_tables, tables::decrypt_hardened_layout, row_shift::right, in, out,
                 count, schedule, rounds);
}

// The whole chain is one block-function call: one stream and one
// preparation for all its passes.
void encrypt_chain(engine_call& call, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                   const std::uint8_t* iv, const std::uint8_t* schedule, std::int32_t rounds) {
    if (count == 0) return;
    stream_random source = call_stream(call);
    if (!chain_blocks_hardened(encrypt_tables, tables::encrypt_hardened_layout, row_shift::left, in,
                               out, count, iv, schedule, rounds, detected_bulk_path(), source))
        std::abort();
}

}  // namespace quvelora
