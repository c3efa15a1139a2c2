// The DLL's version resource as Windows reads it: GetFileVersionInfoA and
// VerQueryValueA give the fixed version numbers and the strings that the
// file's properties show, all from the project's version.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<char> version_info(const char* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return {};
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(path, 0, size, info.data())) return {};
    return info;
}

struct version {
    unsigned major = 0, minor = 0, patch = 0;
};

version project_version() {
    version v;
    const int n = std::sscanf(QUVELORA_PROJECT_VERSION, "%u.%u.%u", &v.major, &v.minor, &v.patch);
    EXPECT_GE(n, 2) << QUVELORA_PROJECT_VERSION;
    return v;
}

std::string file_name(const std::string& path) {
    return path.substr(path.find_last_of("\\/") + 1);
}

class VersionResource : public testing::Test {
  protected:
    void SetUp() override {
        info_ = version_info(QUVELORA_DLL_PATH);
        ASSERT_FALSE(info_.empty())
            << "no version resource in " << QUVELORA_DLL_PATH << ", error " << GetLastError();
    }

    // The string value `name` of the resource's first translation.
    std::string string_value(const char* name) {
        struct translation {
            WORD language, code_page;
        };
        translation* t = nullptr;
        UINT size = 0;
        if (!VerQueryValueA(info_.data(), "\\VarFileInfo\\Translation",
                            reinterpret_cast<void**>(&t), &size) ||
            size < sizeof *t)
            return "(no translation)";
        char key[64];
        std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", t->language, t->code_page,
                      name);
        char* value = nullptr;
        if (!VerQueryValueA(info_.data(), key, reinterpret_cast<void**>(&value), &size) ||
            value == nullptr)
            return "(missing)";
        return value;
    }

    std::vector<char> info_;
};

TEST_F(VersionResource, FixedVersionsAreTheProjectVersion) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueA(info_.data(), "\\", reinterpret_cast<void**>(&fixed), &size));
    ASSERT_GE(size, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    const version v = project_version();
    const DWORD ms = v.major << 16 | v.minor, ls = v.patch << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
}

TEST_F(VersionResource, StringsNameTheProductItsVersionTheFileAndTheLicence) {
    const struct {
        const char* name;
        std::string expected;
    } fields[] = {
        {"FileVersion", QUVELORA_PROJECT_VERSION},
        {"ProductVersion", QUVELORA_PROJECT_VERSION},
        {"ProductName", QUVELORA_PROJECT_NAME},
        {"FileDescription", QUVELORA_PROJECT_DESCRIPTION},
        {"OriginalFilename", file_name(QUVELORA_DLL_PATH)},
        {"CompanyName", QUVELORA_COMPANY_NAME},
        {"LegalCopyright", QUVELORA_LEGAL_COPYRIGHT},
    };
    for (const auto& f : fields) EXPECT_EQ(string_value(f.name), f.expected) << f.name;
    // What a product that ships the DLL must be able to read off it.
    EXPECT_NE(string_value("LegalCopyright").find("Apache-2.0"), std::string::npos);
}

}  // namespace
