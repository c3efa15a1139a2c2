// The Linux library and tools are built hardened: read back from their ELF
// files, each has a read-only-after-relocation segment (PT_GNU_RELRO) with
// immediate binding (full RELRO), a non-executable stack, position
// independence, calls into the stack protector and, in optimised builds,
// fortified libc calls.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The defaults mean "not seen", so a header or tag the file lacks reads as a missing protection.
// The other fields count only when `error` is empty. `stack_segment` is separate because without a
// PT_GNU_STACK header `executable_stack` stays false as well.
struct elf_facts {
    std::string error;
    std::uint16_t type = 0;
    bool relro = false, stack_segment = false, executable_stack = false;
    bool bind_now = false, text_relocations = false;
    std::set<std::string> imports;  // undefined dynamic symbols
};

template <class T>
bool read_at(const std::vector<char>& file, std::size_t offset, T& out) {
    // Testing the offset first keeps the subtraction from wrapping. In a file of 100 bytes, a
    // 64-byte header at offset 60 is refused because only 40 bytes remain. The copy goes through
    // memcpy because a file offset need not be aligned for T.
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

// A path that cannot be opened gives an empty buffer, so the first read_at fails and the caller
// gets an error instead of a set of false facts.
elf_facts read_elf(const std::string& path) {
    elf_facts f;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    Elf64_Ehdr eh{};
    if (!read_at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64) {
        f.error = path + ": not a 64-bit ELF file";
        return f;
    }
    f.type = eh.e_type;

    Elf64_Phdr dynamic{};
    bool have_dynamic = false;
    for (std::size_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        if (!read_at(file, eh.e_phoff + i * eh.e_phentsize, ph)) {
            f.error = path + ": truncated program headers";
            return f;
        }
        if (ph.p_type == PT_GNU_RELRO) f.relro = true;
        if (ph.p_type == PT_GNU_STACK) {
            f.stack_segment = true;
            f.executable_stack = (ph.p_flags & PF_X) != 0;
        }
        if (ph.p_type == PT_DYNAMIC) {
            dynamic = ph;
            have_dynamic = true;
        }
    }
    // Without a dynamic segment there are no tags to read, and `bind_now` and `text_relocations`
    // stay false.
    if (have_dynamic) {
        // Entries are found by file offset, not by load address, since the file is read and not
        // mapped. The walk ends at DT_NULL or where no whole entry fits in the segment.
        for (std::size_t off = dynamic.p_offset;
             off + sizeof(Elf64_Dyn) <= dynamic.p_offset + dynamic.p_filesz;
             off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d{};
            if (!read_at(file, off, d) || d.d_tag == DT_NULL) break;
            // Immediate binding can be recorded as a tag of its own or as a bit in either flags
            // entry, and one of the three is enough. Text relocations likewise have a tag and a
            // flag.
            if (d.d_tag == DT_BIND_NOW) f.bind_now = true;
            if (d.d_tag == DT_FLAGS && (d.d_un.d_val & DF_BIND_NOW)) f.bind_now = true;
            if (d.d_tag == DT_FLAGS_1 && (d.d_un.d_val & DF_1_NOW)) f.bind_now = true;
            if (d.d_tag == DT_TEXTREL) f.text_relocations = true;
            if (d.d_tag == DT_FLAGS && (d.d_un.d_val & DF_TEXTREL)) f.text_relocations = true;
        }
    }

    // The undefined symbols of the dynamic symbol table name what the file
    // imports from libc.
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh{}, strtab{};
        if (!read_at(file, eh.e_shoff + i * eh.e_shentsize, sh)) break;
        // The entry size is the divisor of the symbol count below, so a zero must not get that
        // far.
        if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize == 0) continue;
        // For a dynamic symbol table, `sh_link` is the index of the section that holds its names.
        if (!read_at(file, eh.e_shoff + sh.sh_link * eh.e_shentsize, strtab)) break;
        for (std::size_t s = 0; s < sh.sh_size / sh.sh_entsize; ++s) {
            Elf64_Sym sym{};
            if (!read_at(file, sh.sh_offset + s * sh.sh_entsize, sym)) break;
            // A symbol with a section index is defined in this file and so is not an import. The
            // reserved first entry has no name and is skipped too.
            if (sym.st_shndx != SHN_UNDEF || sym.st_name == 0) continue;
            const std::size_t name = strtab.sh_offset + sym.st_name;
            if (name >= file.size()) continue;
            // The length is bounded by the bytes left in the file, so a name without a terminator
            // cannot be read past the end.
            f.imports.insert(
                std::string(file.data() + name, strnlen(file.data() + name, file.size() - name)));
        }
    }
    return f;
}

bool imports_fortified_call(const elf_facts& f) {
    for (const std::string& s : f.imports) {
        // Fortified calls are named like __memcpy_chk. The prefix and suffix take six characters,
        // so a longer name has something between them.
        if (s.size() > 6 && s.rfind("__", 0) == 0 && s.compare(s.size() - 4, 4, "_chk") == 0 &&
            s != "__stack_chk_fail")
            return true;
    }
    return false;
}

struct binary {
    const char* name;
    const char* path;
    bool library;
    bool fortify_expected;  // whether it calls a libc function that fortifies
};

// GoogleTest finds this overload through the namespace of `binary` and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const binary& b, std::ostream* os) {
    *os << b.name;
}

const binary kBinaries[] = {
    {"library", QUVELORA_LIBRARY_PATH, true, false},
    {"keyblob", QUVELORA_KEYBLOB_PATH, false, true},
#ifdef QUVELORA_TABLEGEN_PATH
    {"tablegen", QUVELORA_TABLEGEN_PATH, false, true},
#endif
};

class Hardening : public ::testing::TestWithParam<binary> {};

TEST_P(Hardening, HasFullRelroANonExecutableStackAndStackProtection) {
    const binary& b = GetParam();
    const elf_facts f = read_elf(b.path);
    ASSERT_TRUE(f.error.empty()) << f.error;
    // A position-independent executable has type ET_DYN just as a shared library does; one linked
    // at a fixed address has ET_EXEC.
    EXPECT_EQ(f.type, ET_DYN) << "not position independent";
    EXPECT_TRUE(f.relro) << "no PT_GNU_RELRO segment";
    EXPECT_TRUE(f.bind_now) << "lazy binding leaves the GOT writable";
    EXPECT_TRUE(f.stack_segment) << "no PT_GNU_STACK: the loader would make the stack executable";
    EXPECT_FALSE(f.executable_stack);
    EXPECT_FALSE(f.text_relocations);
    EXPECT_EQ(f.imports.count("__stack_chk_fail"), 1u) << "no stack protector";
#if QUVELORA_FORTIFY
    if (b.fortify_expected) {
        EXPECT_TRUE(imports_fortified_call(f)) << "no _FORTIFY_SOURCE calls";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(LinuxBinaries, Hardening, ::testing::ValuesIn(kBinaries),
                         [](const ::testing::TestParamInfo<binary>& param) {
                             // The name becomes part of the test's name, so each entry of
                             // kBinaries needs a distinct one made of letters, digits or
                             // underscores.
                             return std::string(param.param.name);
                         });

// The reader must be able to see a binary that lacks all of it: the sample
// is linked with lazy binding, no RELRO, an executable stack and no stack
// protector.
TEST(Hardening, TheReaderSeesAnUnhardenedBinaryForWhatItIs) {
    const elf_facts f = read_elf(QUVELORA_UNHARDENED_SAMPLE_PATH);
    ASSERT_TRUE(f.error.empty()) << f.error;
    EXPECT_FALSE(f.relro);
    EXPECT_FALSE(f.bind_now);
    EXPECT_TRUE(f.executable_stack);
    EXPECT_EQ(f.imports.count("__stack_chk_fail"), 0u);
    EXPECT_FALSE(imports_fortified_call(f));
    // This source does not begin with the ELF magic, so the error path is exercised too.
    EXPECT_FALSE(read_elf(QUVELORA_THIS_SOURCE).error.empty()) << "a source file read as ELF";
}

}  // namespace
