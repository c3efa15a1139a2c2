// Whole-file reads and all-or-nothing writes for the tools.
#ifndef QUVELORA_TOOLS_FILES_H
#define QUVELORA_TOOLS_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quvelora::tools {

// read_file reads at most `max_bytes` bytes of `path`; a longer file is an
// error. Returns false with a message in `error`.
bool read_file(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>& data,
               std::string& error);

// write_file_atomic writes `data` to a fresh temporary file beside `path` and
// renames it into place, so a reader never sees a partial file and a failure
// leaves no file behind. The file is created readable and writable by its
// owner only, as fits secrets.
bool write_file_atomic(const std::string& path, const std::uint8_t* data, std::size_t len,
                       std::string& error);

// create_temp_beside creates a file of a fresh name beside `path`, stores
// the name in `temp` and opens it for binary writing. Only its owner may
// open it: mode 0600 on POSIX systems; on Windows a protected DACL that
// grants the current user alone, instead of what the folder would pass on.
// Returns null (with errno or the last error set) when that fails.
std::FILE* create_temp_beside(const std::string& path, std::string& temp);

}  // namespace quvelora::tools

#endif
