// Unmasking of a key blob into the per-call round-key schedule.
#ifndef QUVELORA_ENGINE_KEY_SCHEDULE_H
#define QUVELORA_ENGINE_KEY_SCHEDULE_H

#include <cstdint>

#include "quvelora/blob_layout.h"
#include "quvelora/wipe.h"

namespace quvelora {

// unmask_round_keys fills the first 16 * (`rounds` + 1) bytes of the 240-byte
// `schedule` from `key_blob`: every stored byte is XORed with its mask byte
// and each round key is turned from column order (as in the blob) into row
// order (as the engine's state). Other schedule bytes are left as they were.
// Returns ERR_NULL_POINTER when `key_blob` or `schedule` is null, otherwise
// STATUS_OK; a non-positive `rounds` + 1 writes nothing.
std::int32_t unmask_round_keys(const std::uint8_t* key_blob, std::int32_t rounds,
                               std::uint8_t* schedule);

// round_key_schedule is the per-call schedule on the exported function's
// stack; it wipes itself when the call leaves, on every path.
struct round_key_schedule {
    alignas(16) std::uint8_t bytes[layout::kScheduleBytes];

    round_key_schedule() = default;
    round_key_schedule(const round_key_schedule&) = delete;
    round_key_schedule& operator=(const round_key_schedule&) = delete;
    ~round_key_schedule() { secure_wipe(bytes, sizeof bytes); }
};

}  // namespace quvelora

#endif
