/*
 * Reads a 64-bit PE image held in memory and collects its exports, its imported DLL names and a
 * few header fields. parse wraps the bytes in a reader, and read walks the headers, registers the
 * sections and then follows the data directories. Directories hold virtual addresses, so the
 * sections must be registered before any of them is read. A failed check at any depth throws
 * malformed, which parse turns into an error text and an empty result.
 */
#include "pe_image.h"

#include <algorithm>
#include <set>

namespace qvtest::pe {
namespace {

// Raised by the bounds checks; every read of the file goes through them, so
// a truncated or hostile image ends in an error, never outside the buffer.
struct malformed {
    std::string why;
};

// Keeps a reference to the bytes, not a copy, so the vector must outlive the reader. Integers are
// assembled byte by byte as little-endian, whatever the host's order or alignment rules.
class reader {
  public:
    explicit reader(const std::vector<std::uint8_t>& file) : file_(file) {}

    std::uint32_t u16(std::size_t off) const {
        need(off, 2);
        return static_cast<std::uint32_t>(file_[off] | file_[off + 1] << 8);
    }
    std::uint32_t u32(std::size_t off) const {
        need(off, 4);
        return static_cast<std::uint32_t>(file_[off]) |
               static_cast<std::uint32_t>(file_[off + 1]) << 8 |
               static_cast<std::uint32_t>(file_[off + 2]) << 16 |
               static_cast<std::uint32_t>(file_[off + 3]) << 24;
    }
    std::string c_string(std::size_t off) const {
        std::string s;
        for (;; ++off) {
            // Checked for each byte, so a string with no terminator ends in an error at the end of
            // the file.
            need(off, 1);
            if (file_[off] == 0) return s;
            s.push_back(static_cast<char>(file_[off]));
        }
    }

    void add_section(std::uint32_t va, std::uint32_t virtual_size, std::uint32_t raw_size,
                     std::uint32_t raw_offset) {
        sections_.push_back({va, virtual_size, raw_size, raw_offset});
    }
    // offset maps a relative virtual address to its place in the file.
    std::size_t offset(std::uint32_t rva) const {
        for (const auto& s : sections_) {
            // With va 0x1000, raw_size 0x200 and raw_offset 0x400, address 0x1010 maps to 0x410.
            // Address 0x1200 is refused even if the section is larger in memory, because that part
            // has no bytes in the file. Testing rva >= va first keeps the subtraction from
            // wrapping.
            if (rva >= s.va && rva - s.va < s.raw_size &&
                rva - s.va < std::max(s.virtual_size, s.raw_size))
                return std::size_t{s.raw_offset} + (rva - s.va);
        }
        throw malformed{"address " + std::to_string(rva) + " is in no section's file data"};
    }

  private:
    struct section {
        std::uint32_t va, virtual_size, raw_size, raw_offset;
    };

    void need(std::size_t off, std::size_t len) const {
        // Written as a subtraction after the first test, because off + len could wrap round for a
        // huge offset.
        if (off > file_.size() || file_.size() - off < len) throw malformed{"image is truncated"};
    }

    const std::vector<std::uint8_t>& file_;
    std::vector<section> sections_;
};

struct directory {
    std::uint32_t rva = 0, size = 0;
};

void read_exports(const reader& r, directory dir, image& img) {
    if (dir.size == 0) return;
    const std::size_t base = r.offset(dir.rva);
    const std::uint32_t function_count = r.u32(base + 20);
    const std::uint32_t name_count = r.u32(base + 24);
    const std::size_t functions = r.offset(r.u32(base + 28));
    // Function indexes that have at least one name; a set, so that two names for one function
    // count once.
    std::set<std::uint32_t> named;
    if (name_count > 0) {
        const std::size_t names = r.offset(r.u32(base + 32));
        const std::size_t ordinals = r.offset(r.u32(base + 36));
        for (std::uint32_t i = 0; i < name_count; ++i) {
            img.exported_names.push_back(r.c_string(r.offset(r.u32(names + 4 * std::size_t{i}))));
            // The ordinal table runs parallel to the name table and holds plain indexes into the
            // function table, without the ordinal base added.
            const std::uint32_t index = r.u16(ordinals + 2 * std::size_t{i});
            if (index >= function_count) throw malformed{"export name without a function"};
            named.insert(index);
        }
    }
    for (std::uint32_t i = 0; i < function_count; ++i) {
        const std::uint32_t target = r.u32(functions + 4 * std::size_t{i});
        if (target == 0) continue;  // a gap in the ordinals
        if (!named.count(i)) ++img.unnamed_exports;
        // An address inside the export directory itself is not code but the text naming a function
        // in another DLL.
        if (target >= dir.rva && target - dir.rva < dir.size) ++img.forwarded_exports;
    }
}

// Serves both import tables, which differ only in entry size and in where the name's address sits.
// An entry with a zero name ends the table; dir.size only tells whether there is one.
void read_imports(const reader& r, directory dir, std::size_t entry_size, std::size_t name_field,
                  image& img) {
    if (dir.size == 0) return;
    for (std::size_t entry = r.offset(dir.rva);; entry += entry_size) {
        const std::uint32_t name = r.u32(entry + name_field);
        if (name == 0) return;
        img.imported_dlls.push_back(r.c_string(r.offset(name)));
    }
}

image read(reader& r) {
    if (r.u16(0) != 0x5A4D) throw malformed{"no MZ header"};
    const std::size_t pe = r.u32(0x3C);
    if (r.u32(pe) != 0x00004550) throw malformed{"no PE signature"};
    const std::size_t coff = pe + 4;
    image img;
    img.machine = static_cast<std::uint16_t>(r.u16(coff));
    const std::uint32_t section_count = r.u16(coff + 2);
    const std::uint32_t optional_size = r.u16(coff + 16);
    img.is_dll = (r.u16(coff + 18) & 0x2000) != 0;

    const std::size_t opt = coff + 20;
    // The offsets used below hold for this layout only; the 32-bit optional header places these
    // fields elsewhere.
    if (r.u16(opt) != 0x20B) throw malformed{"not a PE32+ image"};
    img.dll_characteristics = static_cast<std::uint16_t>(r.u16(opt + 70));
    const std::uint32_t directory_count = r.u32(opt + 108);
    auto dir = [&](std::uint32_t i) {
        // An image may list fewer directories than the format defines; a missing one reads as
        // empty, which the readers below take as absent.
        if (i >= directory_count) return directory{};
        return directory{r.u32(opt + 112 + 8 * std::size_t{i}),
                         r.u32(opt + 116 + 8 * std::size_t{i})};
    };

    for (std::uint32_t i = 0; i < section_count; ++i) {
        // The section table follows the optional header at its stated size, in entries of 40
        // bytes.
        const std::size_t s = opt + optional_size + 40 * std::size_t{i};
        r.add_section(r.u32(s + 12), r.u32(s + 8), r.u32(s + 16), r.u32(s + 20));
    }

    read_exports(r, dir(0), img);
    read_imports(r, dir(1), 20, 12, img);
    // Delay-loaded DLLs go into the same list as the ordinary imports.
    read_imports(r, dir(13), 32, 4, img);
    img.has_relocations = dir(5).size != 0;
    return img;
}

}  // namespace

// On failure error holds the reason; on success it is left as it was.
std::optional<image> parse(const std::vector<std::uint8_t>& file, std::string& error) {
    try {
        reader r(file);
        return read(r);
    } catch (const malformed& m) {
        error = m.why;
        return std::nullopt;
    }
}

}  // namespace qvtest::pe
