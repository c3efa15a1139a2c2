// Reading a key blob named on the command line: the cipher commands and
// `quvelora check` take the key size from its length the same way.
#ifndef QUVELORA_CLI_BLOB_FILE_H
#define QUVELORA_CLI_BLOB_FILE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "common/secret_bytes.h"

namespace quvelora::cli {

// read_key_blob reads the key blob at `path` into storage that wipes itself
// and sets `key_bits` from its length (180, 212 or 244 bytes). A non-empty
// `asked_bits`, the value of --key-bits, must be 128, 192 or 256 and agree
// with the blob. False with a one-line message naming the file and the
// cause in `error`.
bool read_key_blob(const std::string& path, std::string_view asked_bits, tools::secret_bytes& blob,
                   std::int32_t& key_bits, std::string& error);

}  // namespace quvelora::cli

#endif
