// A reader for the parts of a PE32+ image that say what a DLL offers and
// needs: its exported names, the DLLs it imports and its security flags.
// Plain byte parsing, so it reads any image on any system.
#ifndef QUVELORA_TESTS_WINDOWS_PE_IMAGE_H
#define QUVELORA_TESTS_WINDOWS_PE_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtest::pe {

inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kHighEntropyVa = 0x0020;
inline constexpr std::uint16_t kDynamicBase = 0x0040;
inline constexpr std::uint16_t kNxCompat = 0x0100;

struct image {
    std::uint16_t machine = 0;
    bool is_dll = false;
    std::uint16_t dll_characteristics = 0;
    bool has_relocations = false;
    // Every export, by name; entries of the address table that no name
    // reaches (exports by ordinal only) and forwarders to other DLLs are
    // counted apart.
    std::vector<std::string> exported_names;
    std::uint32_t unnamed_exports = 0;
    std::uint32_t forwarded_exports = 0;
    // DLL names of the import and the delay-load import tables.
    std::vector<std::string> imported_dlls;
};

// parse reads `file`; on a malformed image it returns nothing and says why.
std::optional<image> parse(const std::vector<std::uint8_t>& file, std::string& error);

}  // namespace qvtest::pe

#endif
