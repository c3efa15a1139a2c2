// The engine exactly as the algorithm is written: one primitive per step,
// every lookup through the functions of lookup.h. It is slow and kept out of
// the library; tests and benchmarks use it as the oracle for the fast paths.
#ifndef QUVELORA_TESTS_REFERENCE_ENGINE_REFERENCE_BLOCK_H
#define QUVELORA_TESTS_REFERENCE_ENGINE_REFERENCE_BLOCK_H

#include <cstdint>

#include "quvelora/table_layout.h"
#include "tables/tables.h"

namespace quvelora {

// reference_transform_block runs one block through `tables`: input mapping,
// `rounds` - 1 full passes, the final pass, and out in column order. Round
// key i is schedule bytes 16 i .. 16 i + 15; exactly `rounds` + 1 keys are
// read. `in` is read completely before `out` is written.
void reference_transform_block(const table_set& tables, row_shift shift, const std::uint8_t* in,
                               const std::uint8_t* schedule, std::int32_t rounds,
                               std::uint8_t* out);

}  // namespace quvelora

#endif
