/*
 * Defines the single-group pass of 32 blocks for decryption's row shift.
 */
#include "engine/bulk_avx2_pass.h"

#if QUVELORA_X86_64
namespace quvelora {
QUVELORA_DEFINE_BULK_PASS(bulk_pass_decrypt_narrow, kDecryptShiftStep, 1)
}  // namespace quvelora
#endif
