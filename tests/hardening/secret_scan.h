// What the hardening tests look for in memory a call has left behind: the
// round keys a blob unmasks to, and any other secret by its 8-byte windows.
#ifndef QVTEST_HARDENING_SECRET_SCAN_H
#define QVTEST_HARDENING_SECRET_SCAN_H

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qvtest {

// A pattern and what it is, for the failure message.
struct secret {
    std::string what;
    bytes value;
};

// found_in reports every secret of which some 8-byte window, with at least
// six distinct byte values so that fill and zeros cannot match by chance,
// occurs in `region`.
inline std::vector<std::string> found_in(const bytes& region, const std::vector<secret>& secrets) {
    std::vector<std::string> hits;
    for (const secret& s : secrets) {
        for (std::size_t w = 0; w + 8 <= s.value.size(); ++w) {
            const auto first = s.value.begin() + static_cast<std::ptrdiff_t>(w);
            if (std::set<std::uint8_t>(first, first + 8).size() < 6) continue;
            if (std::search(region.begin(), region.end(), first, first + 8) != region.end()) {
                hits.push_back(s.what);
                break;
            }
        }
    }
    return hits;
}

// round_keys_of unmasks a blob the way the library does: every round key in
// row order (the schedule) and in column order (the blob's order).
inline std::vector<secret> round_keys_of(const bytes& blob, int key_bits) {
    const int rounds = key_bits / 32 + 6;
    std::vector<secret> keys;
    for (int i = 0; i <= rounds; ++i) {
        bytes row(16), column(16);
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                const int o = 4 + 16 * i + 4 * c + r;
                const auto b = static_cast<std::uint8_t>(blob[static_cast<std::size_t>(o)] ^
                                                         blob[static_cast<std::size_t>(o % 3)]);
                row[static_cast<std::size_t>(4 * r + c)] = b;
                column[static_cast<std::size_t>(4 * c + r)] = b;
            }
        }
        keys.push_back({"round key " + std::to_string(i) + " (row order)", row});
        keys.push_back({"round key " + std::to_string(i) + " (column order)", column});
    }
    return keys;
}

}  // namespace qvtest

#endif
