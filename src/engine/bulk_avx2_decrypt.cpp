#include "engine/bulk_avx2_run.h"

#if QUVELORA_X86_64
namespace quvelora {

std::size_t bulk_avx2_decrypt(const table_set& t, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t count, const std::uint8_t* schedule,
                              std::int32_t rounds) {
    return bulk_avx2_run<kDecryptShiftStep>(t, in, out, count, schedule, rounds);
}

}  // namespace quvelora
#endif
