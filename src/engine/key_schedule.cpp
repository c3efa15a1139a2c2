#include "engine/key_schedule.h"

#include "quvelora_dynamic.h"

namespace quvelora {

std::int32_t unmask_round_keys(const std::uint8_t* key_blob, std::int32_t rounds,
                               std::uint8_t* schedule) {
    if (key_blob == nullptr || schedule == nullptr) return ERR_NULL_POINTER;
    // Unmasking and the change to row order are one pass, so no unmasked copy
    // of a round key in blob order ever exists.
    for (std::int32_t i = 0; i <= rounds; ++i) {
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                const int o = kBlobHeaderBytes + 16 * i + 4 * c + r;
                schedule[16 * i + 4 * r + c] =
                    static_cast<std::uint8_t>(key_blob[o] ^ key_blob[o % 3]);
            }
        }
    }
    return STATUS_OK;
}

}  // namespace quvelora
