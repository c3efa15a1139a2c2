// The DLLs as a Windows loader and linker see them: exactly the eight
// functions exported by their plain names, only system DLLs imported, and
// the image flags that give ASLR and DEP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "exported_names.h"
#include "pe_image.h"

namespace {

std::vector<std::uint8_t> read_all(const char* path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error(std::string("cannot open ") + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

qvtest::pe::image parse_file(const char* path) {
    std::string error;
    auto img = qvtest::pe::parse(read_all(path), error);
    if (!img) throw std::runtime_error(std::string(path) + ": " + error);
    return *img;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What Windows itself provides. MinGW's runtime DLLs (libgcc_s_seh-1,
// libstdc++-6, libwinpthread-1) must never appear: the DLL ships alone.
bool is_system_dll(const std::string& name) {
    const std::string n = lower(name);
    return n == "kernel32.dll" || n == "msvcrt.dll" || n == "ucrtbase.dll" ||
           n.rfind("api-ms-win-crt-", 0) == 0;
}

struct library {
    const char* label;
    const char* path;
};

void PrintTo(const library& b, std::ostream* os) {
    *os << b.label;
}

const library kLibraries[] = {
    {"random_tables", QUVELORA_DLL_PATH},
    {"identity_tables", QUVELORA_IDENTITY_DLL_PATH},
};

class Dll : public testing::TestWithParam<library> {};

TEST_P(Dll, ExportsExactlyTheEightFunctionsByUndecoratedName) {
    const auto img = parse_file(GetParam().path);
    std::vector<std::string> expected;
    for (const auto& e : quvelora::kExports) expected.emplace_back(e.name);
    auto exported = img.exported_names;
    std::sort(expected.begin(), expected.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, expected);
    EXPECT_EQ(img.unnamed_exports, 0u);
    EXPECT_EQ(img.forwarded_exports, 0u);
}

TEST_P(Dll, ImportsOnlySystemDlls) {
    const auto img = parse_file(GetParam().path);
    EXPECT_FALSE(img.imported_dlls.empty());
    for (const auto& dll : img.imported_dlls) EXPECT_TRUE(is_system_dll(dll)) << dll;
}

TEST_P(Dll, IsA64BitDllWithHighEntropyAslrAndDep) {
    const auto img = parse_file(GetParam().path);
    EXPECT_EQ(img.machine, qvtest::pe::kMachineAmd64);
    EXPECT_TRUE(img.is_dll);
    EXPECT_TRUE(img.dll_characteristics & qvtest::pe::kDynamicBase);
    EXPECT_TRUE(img.dll_characteristics & qvtest::pe::kHighEntropyVa);
    EXPECT_TRUE(img.dll_characteristics & qvtest::pe::kNxCompat);
    // Without base relocations the loader cannot move the image, whatever
    // the flags say.
    EXPECT_TRUE(img.has_relocations);
}

INSTANTIATE_TEST_SUITE_P(Windows, Dll, testing::ValuesIn(kLibraries),
                         [](const testing::TestParamInfo<library>& p) { return p.param.label; });

// The import library for MSVC-style linkers is made from the .def file, so
// it must list the DLL by its name and exactly the eight exports.
TEST(ModuleDefinition, ListsTheDllAndExactlyTheEightExports) {
    std::ifstream def(QUVELORA_EXPORTS_DEF_PATH);
    ASSERT_TRUE(def) << "cannot open " << QUVELORA_EXPORTS_DEF_PATH;
    std::string library;
    std::vector<std::string> listed;
    bool in_exports = false;
    for (std::string line; std::getline(def, line);) {
        line = line.substr(0, line.find(';'));
        std::istringstream words(line);
        std::string first, second;
        if (!(words >> first)) continue;
        if (first == "LIBRARY") {
            words >> library;
        } else if (first == "EXPORTS") {
            in_exports = true;
        } else {
            ASSERT_TRUE(in_exports) << "unexpected line before EXPORTS: " << line;
            // A plain name: no ordinal, alias or DATA after it.
            EXPECT_FALSE(words >> second) << line;
            listed.push_back(first);
        }
    }
    const std::string dll = QUVELORA_DLL_PATH;
    EXPECT_EQ(library, dll.substr(dll.find_last_of("\\/") + 1));
    std::vector<std::string> expected;
    for (const auto& e : quvelora::kExports) expected.emplace_back(e.name);
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

// The checks above are only as good as the reader: it must find the system
// DLL in a program's import table, and refuse what is not a whole image.
TEST(PeReader, FindsTheImportsOfThisProgram) {
    const auto img = parse_file(QUVELORA_TEST_PROGRAM_PATH);
    EXPECT_FALSE(img.is_dll);
    EXPECT_TRUE(std::any_of(img.imported_dlls.begin(), img.imported_dlls.end(),
                            [](const std::string& d) { return lower(d) == "kernel32.dll"; }));
}

TEST(PeReader, RefusesDamagedImages) {
    const auto good = read_all(QUVELORA_DLL_PATH);
    struct damage {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<damage> cases = {
        {"empty", {}},
        {"dos_header_only", {good.begin(), good.begin() + 64}},
        // The headers without any section data behind them.
        {"headers_only", {good.begin(), good.begin() + 1024}},
    };
    auto bad_magic = good;
    bad_magic[0] = 'X';
    cases.push_back({"bad_mz", bad_magic});
    const std::size_t pe = good[0x3C] | good[0x3D] << 8;
    auto bad_signature = good;
    bad_signature[pe] = 'X';
    cases.push_back({"bad_pe_signature", bad_signature});
    // The export directory's address moved beyond every section.
    auto lost_exports = good;
    lost_exports[pe + 24 + 112 + 3] = 0x7F;
    cases.push_back({"export_table_outside_the_image", lost_exports});

    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(qvtest::pe::parse(c.bytes, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
