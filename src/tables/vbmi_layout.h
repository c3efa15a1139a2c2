// The copy of a direction's T-box that the AVX-512 VBMI bulk path reads
// (engine/avx512_lanes.h), laid out as byte planes. The compiler derives it
// from the table set in the table set's own source, so it always holds the
// same entries, and no call copies a table at run time.
#ifndef QUVELORA_TABLES_VBMI_LAYOUT_H
#define QUVELORA_TABLES_VBMI_LAYOUT_H

#include <cstdint>

#include "quvelora/table_layout.h"

namespace quvelora {

struct vbmi_layout {
    // tbox_planes[p][m][x] is byte m of entry x of position p's T-box: each
    // plane is one 256-byte table, which four 64-byte registers hold and two
    // two-table permutes read for 64 lanes at once.
    std::uint8_t tbox_planes[16][4][256];
};

// make_vbmi_layout derives the layout from the T-box `tbox` of a table set.
constexpr vbmi_layout make_vbmi_layout(const std::uint8_t* tbox) {
    vbmi_layout out{};
    for (int p = 0; p < 16; ++p)
        for (int x = 0; x < 256; ++x)
            for (int m = 0; m < 4; ++m) out.tbox_planes[p][m][x] = tbox[1024 * p + 4 * x + m];
    return out;
}

}  // namespace quvelora

#endif
