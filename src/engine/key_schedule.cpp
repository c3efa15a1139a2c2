#include "engine/key_schedule.h"

#include "engine/unroll.h"

#include "quvelora_dynamic.h"

namespace quvelora {

std::int32_t unmask_round_keys(const std::uint8_t* key_blob, std::int32_t rounds,
                               std::uint8_t* schedule) {
    if (key_blob == nullptr || schedule == nullptr) return ERR_NULL_POINTER;
    // Unmasking and the change to row order are one pass, so no unmasked copy
    // of a round key in blob order ever exists. The byte at blob offset
    // o = 4 + 16 i + 4 c + r takes mask byte o mod 3; as 16 and 4 are both 1
    // mod 3, that is mask byte (1 + i + c + r) mod 3, so each round key needs
    // its three mask bytes in rotated order and the rest is fixed per
    // position. This keeps the per-call cost small next to one block.
    const std::uint8_t* masks = key_blob;
    for (std::int32_t i = 0; i <= rounds; ++i) {
        const int phase = static_cast<int>((1 + i) % 3);
        const std::uint8_t rotated[3] = {masks[phase], masks[(phase + 1) % 3],
                                         masks[(phase + 2) % 3]};
        const std::uint8_t* key = key_blob + kBlobHeaderBytes + 16 * i;
        std::uint8_t* row_order = schedule + 16 * i;
        QUVELORA_UNROLL(4)
        for (int c = 0; c < 4; ++c) {
            QUVELORA_UNROLL(4)
            for (int r = 0; r < 4; ++r)
                row_order[4 * r + c] =
                    static_cast<std::uint8_t>(key[4 * c + r] ^ rotated[(c + r) % 3]);
        }
    }
    return STATUS_OK;
}

}  // namespace quvelora
