#include "blob_file.h"

#include <vector>

#include "common/command_line.h"
#include "common/files.h"
#include "quvelora/blob_layout.h"
#include "quvelora/wipe.h"

namespace quvelora::cli {
namespace {

// A key blob file is never longer than this; anything longer is refused
// before it is read in full.
constexpr std::size_t kMaxBlobFile = 1024;

}  // namespace

bool read_key_blob(const std::string& path, std::string_view asked_bits, tools::secret_bytes& blob,
                   std::int32_t& key_bits, std::string& error) {
    // The read buffer is reserved up front so it is never reallocated, and
    // wiped too.
    std::vector<std::uint8_t> data;
    const bool ok = tools::read_file(path, kMaxBlobFile, data, error);
    if (ok) blob = tools::secret_bytes(data.data(), data.size());
    secure_wipe(data.data(), data.size());
    if (!ok) return tools::failed(error, "key blob " + error);
    key_bits = layout::key_bits_for_blob(blob.size());
    if (key_bits == 0)
        return tools::failed(error,
                             "key blob " + path + " has " + std::to_string(blob.size()) +
                                 " bytes; a key blob has 180, 212 or 244 (AES-128, -192, -256)");
    if (asked_bits.empty()) return true;
    if (asked_bits != "128" && asked_bits != "192" && asked_bits != "256")
        return tools::failed(error, "--key-bits must be 128, 192 or 256");
    if (std::to_string(key_bits) != asked_bits)
        return tools::failed(error, "key blob " + path + " is for AES-" + std::to_string(key_bits) +
                                        ", not AES-" + std::string(asked_bits));
    return true;
}

}  // namespace quvelora::cli
