// What the engine tests share: the bulk paths this CPU runs, and a random
// key with its unmasked schedule for one direction of a table set.
#ifndef QUVELORA_TESTS_ENGINE_ENGINE_CASES_H
#define QUVELORA_TESTS_ENGINE_ENGINE_CASES_H

#include <cstddef>
#include <random>
#include <vector>

#include "engine/key_schedule.h"
#include "engine/paths.h"
#include "quvelora/blob_layout.h"
#include "support/reference_engine/reference_block.h"
#include "support/test_support.h"

namespace qvtest {

inline std::vector<quvelora::bulk_path> paths_on_this_cpu() {
    std::vector<quvelora::bulk_path> paths{quvelora::bulk_path::single_block};
    if (quvelora::detected_bulk_path() == quvelora::bulk_path::avx2)
        paths.push_back(quvelora::bulk_path::avx2);
    return paths;
}

// default_build_paths_on_this_cpu is paths_on_this_cpu and, where this CPU
// and its operating system run it, the AVX-512 path, which only the default
// build takes.
inline std::vector<quvelora::bulk_path> default_build_paths_on_this_cpu() {
    std::vector<quvelora::bulk_path> paths = paths_on_this_cpu();
    if (quvelora::detected_default_bulk_path() == quvelora::bulk_path::avx512)
        paths.push_back(quvelora::bulk_path::avx512);
    return paths;
}

inline const char* path_name(quvelora::bulk_path p) {
    switch (p) {
        case quvelora::bulk_path::avx512:
            return "avx512";
        case quvelora::bulk_path::avx2:
            return "avx2";
        case quvelora::bulk_path::single_block:
            break;
    }
    return "single_block";
}

// A key, its unmasked schedule for one direction, and that direction's
// tables, from the table set `encrypt` / `decrypt` whose blobs `keys` make.
struct keyed {
    bytes key;
    quvelora::round_key_schedule schedule;
    quvelora::table_set tables;
    quvelora::row_shift shift;
    int rounds;

    keyed(const quvelora::table_set& encrypt, const quvelora::table_set& decrypt,
          const quvelora::provision::key_encodings& keys, quvelora::provision::direction dir,
          std::size_t key_len, std::mt19937_64& rng)
        : key(random_bytes(rng, key_len)),
          tables(dir == quvelora::provision::direction::encrypt ? encrypt : decrypt),
          shift(dir == quvelora::provision::direction::encrypt ? quvelora::row_shift::left
                                                               : quvelora::row_shift::right),
          rounds(quvelora::layout::rounds_for_key_length(key_len)) {
        const bytes blob = make_blob(keys, dir, key);
        quvelora::unmask_round_keys(blob.data(), rounds, schedule.bytes);
    }

    // reference is every block of `in` through the step-by-step reference.
    bytes reference(const bytes& in) const {
        bytes out(in.size());
        for (std::size_t b = 0; b < in.size() / 16; ++b)
            quvelora::reference_transform_block(tables, shift, in.data() + 16 * b, schedule.bytes,
                                                rounds, out.data() + 16 * b);
        return out;
    }
};

}  // namespace qvtest

#endif
