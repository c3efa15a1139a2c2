/*
 * Defines the AVX2 bulk transform of independent blocks for decryption's row shift.
 */
#include "engine/bulk_avx2_run.h"

#if QUVELORA_X86_64
namespace quvelora {
QUVELORA_DEFINE_BULK_AVX2(bulk_avx2_decrypt, kDecryptShiftStep)
}  // namespace quvelora
#endif
