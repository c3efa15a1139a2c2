// Secret files on Windows: the DACL that the tools give them lets the
// current user in and nobody else, whatever the folder would pass on.
#include <windows.h>
// windows.h first: these rely on its types.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "support/test_support.h"

namespace {

// The SIDs that the file's DACL allows anything to.
std::vector<std::string> allowed_sids(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::vector<std::string> sids;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot read the DACL of " << path;
        return sids;
    }
    if (dacl == nullptr) {
        sids.push_back("(no DACL: everyone)");
    } else {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER* ace = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) ||
                ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            LPSTR text = nullptr;
            if (ConvertSidToStringSidA(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                                       &text)) {
                sids.push_back(text);
                LocalFree(text);
            }
        }
    }
    LocalFree(sd);
    return sids;
}

std::string current_user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    LPSTR text = nullptr;
    EXPECT_TRUE(
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text));
    std::string sid = text;
    LocalFree(text);
    return sid;
}

// Only the user, and LocalSystem, which Wine reports on every file it maps
// from a POSIX mode, may appear.
bool owner_only(const std::vector<std::string>& sids, const std::string& user) {
    for (const std::string& sid : sids)
        if (sid != user && sid != "S-1-5-18") return false;
    return !sids.empty();
}

TEST(OwnerOnlyFiles, SecretFilesAllowNobodyButTheCurrentUser) {
    const std::filesystem::path dir = qvtest::scratch_dir(QUVELORA_TEST_TMPDIR);
    const std::string user = current_user_sid();

    // The check can fail: a file made the ordinary way lets others in.
    const std::string plain = (dir / "plain.bin").string();
    std::FILE* f = std::fopen(plain.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(owner_only(allowed_sids(plain), user));

    const std::string secret = (dir / "secret.bin").string();
    const std::uint8_t data[3] = {1, 2, 3};
    std::string error;
    ASSERT_TRUE(quvelora::tools::write_file_atomic(secret, data, sizeof data, error)) << error;
    EXPECT_TRUE(owner_only(allowed_sids(secret), user));
    // Replacing a file keeps the new file's DACL.
    ASSERT_TRUE(quvelora::tools::write_file_atomic(plain, data, sizeof data, error)) << error;
    EXPECT_TRUE(owner_only(allowed_sids(plain), user));

    // A file with another hard link is rewritten in place, and then made
    // owner-only through both of its names.
    const std::string linked = (dir / "linked.bin").string();
    f = std::fopen(linked.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::filesystem::create_hard_link(linked, dir / "other-name.bin");
    ASSERT_FALSE(owner_only(allowed_sids(linked), user));
    ASSERT_TRUE(quvelora::tools::write_file_atomic(linked, data, sizeof data, error)) << error;
    EXPECT_EQ(qvtest::read_bytes(dir / "other-name.bin"), (qvtest::bytes{1, 2, 3}));
    EXPECT_TRUE(owner_only(allowed_sids((dir / "other-name.bin").string()), user));

    std::string temp;
    std::FILE* t = quvelora::tools::create_temp_beside((dir / "out.bin").string(), temp);
    ASSERT_NE(t, nullptr);
    std::fclose(t);
    EXPECT_TRUE(owner_only(allowed_sids(temp), user));
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), dir);
}

}  // namespace
