#include "engine/key_schedule.h"

#include "engine/unroll.h"

#include "quvelora/cpu.h"
#include "quvelora/wipe.h"
#include "quvelora_dynamic.h"

#if QUVELORA_X86_64
#include <emmintrin.h>
#endif

namespace quvelora {
namespace {

// The byte at offset 4 c + r of a round key takes the mask byte that its key's
// first byte takes, advanced by c + r: 4 is 1 mod 3.
constexpr bool mask_rule_rotates_per_round_key() {
    for (int i = 0; i <= layout::kMaxRounds; ++i) {
        const std::size_t first = layout::round_key_offset(i);
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t r = 0; r < 4; ++r)
                if (layout::mask_index(first + 4 * c + r) !=
                    (layout::mask_index(first) + c + r) % 3)
                    return false;
    }
    return true;
}
static_assert(mask_rule_rotates_per_round_key());

}  // namespace

std::int32_t unmask_round_keys(const std::uint8_t* key_blob, std::int32_t rounds,
                               std::uint8_t* schedule) {
    if (key_blob == nullptr || schedule == nullptr) return ERR_NULL_POINTER;
#if QUVELORA_X86_64
    // With SSE2, which every x86-64 CPU has, each round key is one XOR and a
    // transpose of four shuffles: the scalar loop below cost a 16-byte
    // AES-128 call about 870 instructions, a tenth of the call. `repeated`
    // holds the mask bytes in turn, so that the 16 covering a round key
    // whose first byte takes mask byte k start at `repeated` + k.
    if (rounds < 0) return STATUS_OK;
    alignas(16) std::uint8_t repeated[16 + layout::kMaskBytes - 1];
    for (std::size_t b = 0; b < sizeof repeated; ++b)
        repeated[b] = key_blob[b % layout::kMaskBytes];
    for (std::int32_t i = 0; i <= rounds; ++i) {
        const std::size_t offset = layout::round_key_offset(i);
        const __m128i key = _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_blob + offset)),
            _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(repeated + layout::mask_index(offset))));
        // Byte 4 c + r goes to 4 r + c: interleaving the halves twice.
        __m128i rows = _mm_unpacklo_epi8(key, _mm_srli_si128(key, 8));
        rows = _mm_unpacklo_epi8(rows, _mm_srli_si128(rows, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(schedule + 16 * i), rows);
    }
    secure_wipe(repeated, sizeof repeated);
    return STATUS_OK;
#else
    // Unmasking and the change to row order are one pass, so no unmasked copy
    // of a round key in blob order ever exists. Each round key needs its
    // three mask bytes in rotated order and the rest is fixed per position,
    // which keeps the per-call cost small next to one block.
    const std::uint8_t* masks = key_blob;
    for (std::int32_t i = 0; i <= rounds; ++i) {
        const std::size_t phase = layout::mask_index(layout::round_key_offset(i));
        const std::uint8_t rotated[3] = {masks[phase], masks[(phase + 1) % 3],
                                         masks[(phase + 2) % 3]};
        const std::uint8_t* key = key_blob + layout::round_key_offset(i);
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
#endif
}

}  // namespace quvelora
