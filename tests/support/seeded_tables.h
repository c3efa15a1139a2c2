// Table sets generated in memory from small fixed seeds, for the tests that
// hold the engine against the reference on table sets other than the
// build's. The includer links the generator (quvelora_tablegen_lib).
#ifndef QUVELORA_TESTS_SUPPORT_SEEDED_TABLES_H
#define QUVELORA_TESTS_SUPPORT_SEEDED_TABLES_H

#include <cstdint>
#include <memory>

#include "tablegen/generator.h"

namespace qvtest {

// tables_for_seed is the table set of the seed `first`, `first` + `step`,
// `first` + 2 `step`, ... (each byte modulo 256): distinct pairs give
// distinct table sets.
inline std::unique_ptr<quvelora::tablegen::generated_tables> tables_for_seed(std::uint8_t first,
                                                                             std::uint8_t step) {
    std::uint8_t seed[quvelora::tablegen::kSeedBytes];
    for (std::size_t i = 0; i < sizeof seed; ++i)
        seed[i] = static_cast<std::uint8_t>(first + step * i);
    return quvelora::tablegen::generate_tables(seed);
}

}  // namespace qvtest

#endif
