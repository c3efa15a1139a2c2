// The two constant table sets of the block engine. Their values are
// generated when the library is built (each build draws its own secret
// encodings); only their layout is fixed here.
#ifndef QUVELORA_TABLES_TABLES_H
#define QUVELORA_TABLES_TABLES_H

#include <cstddef>
#include <cstdint>

namespace quvelora {

// Sizes in bytes; positions are block_state positions, 4 * row + column.
inline constexpr std::size_t kInputMapBytes = 16 * 16;   // 16 maps of 16 nibbles
inline constexpr std::size_t kRoundXorBytes = 16 * 256;  // 16 XOR tables
inline constexpr std::size_t kTboxBytes = 16 * 256 * 4;  // 16 tables of 4-byte entries
inline constexpr std::size_t kFoldGroupBytes = 6 * 128;  // six packed nibble tables
inline constexpr std::size_t kFoldBytes = 16 * kFoldGroupBytes;
inline constexpr std::size_t kFinalSubBytes = 16 * 256;  // 16 byte permutations
inline constexpr std::size_t kFinalXorBytes = 16 * 256;  // 16 XOR tables
inline constexpr std::size_t kTableSetBytes =
    kInputMapBytes + kRoundXorBytes + kTboxBytes + kFoldBytes + kFinalSubBytes + kFinalXorBytes;

// table_set names the six tables of one direction.
struct table_set {
    const std::uint8_t* input_map;
    const std::uint8_t* round_xor;
    const std::uint8_t* tbox;
    const std::uint8_t* fold;
    const std::uint8_t* final_sub;
    const std::uint8_t* final_xor;
};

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
}  // namespace tables

inline constexpr table_set encrypt_tables{tables::encrypt_input_map, tables::encrypt_round_xor,
                                          tables::encrypt_tbox,      tables::encrypt_fold,
                                          tables::encrypt_final_sub, tables::encrypt_final_xor};

inline constexpr table_set decrypt_tables{tables::decrypt_input_map, tables::decrypt_round_xor,
                                          tables::decrypt_tbox,      tables::decrypt_fold,
                                          tables::decrypt_final_sub, tables::decrypt_final_xor};

}  // namespace quvelora

#endif
