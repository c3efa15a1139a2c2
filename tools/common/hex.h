// Hexadecimal text for keys, masks, seeds and IVs.
#ifndef QUVELORA_TOOLS_HEX_H
#define QUVELORA_TOOLS_HEX_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret_bytes.h"

namespace quvelora::tools {

// parse_hex reads an even number of hex digits (either case) and nothing
// else into storage that wipes itself, since the text is often a key;
// nullopt for any other character or an odd count.
std::optional<secret_bytes> parse_hex(std::string_view text);

// trim_line drops trailing CR, LF, space and tab, as left by editors and
// `echo`, and a leading UTF-8 byte order mark, as some Windows editors write.
std::string_view trim_line(std::string_view text);

// to_hex writes `len` bytes at `data` as lower-case hex digits.
std::string to_hex(const std::uint8_t* data, std::size_t len);

}  // namespace quvelora::tools

#endif
