// The library's two constant table sets. Their values are generated when the
// library is built (each build draws its own secret encodings); their layout
// is in quvelora/table_layout.h. The table sources also define each set's
// layout for the AVX-512 bulk path (tables/vbmi_layout.h) and either its
// layout for the single-block rounds (tables/single_block_layout.h) or, in a
// hardened build, its hardened layout (tables/hardened_layout.h).
#ifndef QUVELORA_TABLES_TABLES_H
#define QUVELORA_TABLES_TABLES_H

#include <cstdint>

#include "quvelora/table_layout.h"
#include "tables/hardened_layout.h"
#include "tables/single_block_layout.h"
#include "tables/vbmi_layout.h"

namespace quvelora {

namespace tables {
extern const std::uint8_t encrypt_input_map[kInputMapBytes];
extern const std::uint8_t encrypt_round_xor[kRoundXorBytes];
extern const std::uint8_t encrypt_tbox[kTboxBytes];
extern const std::uint8_t encrypt_fold[kFoldBytes];
extern const std::uint8_t encrypt_final_sub[kFinalSubBytes];
extern const std::uint8_t encrypt_final_xor[kFinalXorBytes];

extern const std::uint8_t decrypt_input_map[kInputMapBytes];
extern const std::uint8_t decrypt_round_xor[kRoundXorBytes];
extern const std::uint8_t decrypt_tbox[kTboxBytes];
extern const std::uint8_t decrypt_fold[kFoldBytes];
extern const std::uint8_t decrypt_final_sub[kFinalSubBytes];
extern const std::uint8_t decrypt_final_xor[kFinalXorBytes];

extern const hardened_layout encrypt_hardened_layout;
extern const hardened_layout decrypt_hardened_layout;

extern const vbmi_layout encrypt_vbmi_layout;
extern const vbmi_layout decrypt_vbmi_layout;

// Not in a hardened build.
extern const single_block_layout encrypt_single_block_layout;
extern const single_block_layout decrypt_single_block_layout;
}  // namespace tables

// All constant data beyond the two table sets, the derived layouts of both
// directions, stays within 128 KiB in either kind of build: more would
// crowd the tables out of the caches.
static_assert(2 * (sizeof(vbmi_layout) + sizeof(single_block_layout)) <= 128 * 1024);
static_assert(2 * (sizeof(vbmi_layout) + sizeof(hardened_layout)) <= 128 * 1024);

inline constexpr table_set encrypt_tables{tables::encrypt_input_map, tables::encrypt_round_xor,
                                          tables::encrypt_tbox,      tables::encrypt_fold,
                                          tables::encrypt_final_sub, tables::encrypt_final_xor};

inline constexpr table_set decrypt_tables{tables::decrypt_input_map, tables::decrypt_round_xor,
                                          tables::decrypt_tbox,      tables::decrypt_fold,
                                          tables::decrypt_final_sub, tables::decrypt_final_xor};

}  // namespace quvelora

#endif
