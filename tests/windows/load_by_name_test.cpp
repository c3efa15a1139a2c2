// The DLL as a caller meets it: loaded by name with LoadLibraryW, each of
// the eight functions resolved with GetProcAddress and called through the
// pointer. This program does not link the import library, so nothing is
// bound before the test asks for it.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "exported_names.h"
#include "support/test_support.h"

namespace {

using quvelora::export_info;
using qvtest::bytes;

class LoadedDll {
  public:
    LoadedDll() : module_(LoadLibraryW(L"quvelora_dynamic.dll")) {}
    ~LoadedDll() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    HMODULE get() const { return module_; }

    template <typename Fn>
    Fn resolve(const char* name) const {
        // Through void (*)(), the one function type that casts to any other
        // without a -Wcast-function-type warning.
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

  private:
    HMODULE module_;
};

std::wstring directory_of(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring module_path(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

TEST(LoadByName, FindsTheDllBesideTheProgram) {
    const LoadedDll dll;
    ASSERT_NE(dll.get(), nullptr) << "LoadLibraryW failed, error " << GetLastError();
    const std::wstring path = module_path(dll.get());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(directory_of(path), directory_of(module_path(nullptr)));
}

TEST(LoadByName, ResolvesEveryFunctionByItsPlainName) {
    const LoadedDll dll;
    ASSERT_NE(dll.get(), nullptr);
    for (const export_info& e : quvelora::kExports)
        EXPECT_NE(GetProcAddress(dll.get(), e.name), nullptr) << e.name;
    // Decorated or misspelt names must not resolve: the exports carry no
    // stdcall suffix and no leading underscore.
    for (const char* name : {"_quvelora_dynamic_ecb_encrypt", "quvelora_dynamic_ecb_encrypt@24",
                             "quvelora_dynamic_ecb", "unmask_round_keys"})
        EXPECT_EQ(GetProcAddress(dll.get(), name), nullptr) << name;
}

class ResolvedFunction : public testing::TestWithParam<export_info> {};

// Each resolved function, called through its pointer with every key size,
// gives what the reference AES gives; wrong arguments or a wrong calling
// convention would show as a wrong result or a crash.
TEST_P(ResolvedFunction, MatchesTheReferenceAes) {
    const export_info& e = GetParam();
    const LoadedDll dll;
    ASSERT_NE(dll.get(), nullptr);
    const auto ecb = dll.resolve<quvelora::ecb_function>(e.name);
    const auto cbc = dll.resolve<quvelora::cbc_function>(e.name);
    ASSERT_NE(ecb, nullptr);

    std::mt19937_64 rng(0x5157u);
    for (std::int32_t key_bits : {128, 192, 256}) {
        SCOPED_TRACE(key_bits);
        const bytes key = qvtest::random_bytes(rng, static_cast<std::size_t>(key_bits / 8));
        const bytes iv = qvtest::random_bytes(rng, 16);
        const bytes plain = qvtest::random_bytes(rng, 37);
        auto reference = [&](quvelora::direction dir, const bytes& data) {
            return e.cbc() ? qvtest::reference_cbc(dir, key, iv, data, e.pad)
                           : qvtest::reference_ecb(dir, key, data, e.pad);
        };
        // Without padding the functions fill the last block with zeros.
        const bytes padded_plain = e.pkcs7() ? plain : qvtest::zero_filled(plain);
        const bytes cipher = reference(quvelora::direction::encrypt, padded_plain);
        const bytes& in = e.encrypting() ? plain : cipher;
        const bytes& expected = e.encrypting() ? cipher : padded_plain;

        const auto dir = e.encrypting() ? quvelora::provision::direction::encrypt
                                        : quvelora::provision::direction::decrypt;
        const bytes blob = qvtest::make_blob(qvtest::build_encodings(), dir, key);
        bytes out(in.size() + 16, 0);
        std::int32_t out_len = static_cast<std::int32_t>(out.size());
        const std::int32_t in_len = static_cast<std::int32_t>(in.size());
        const std::int32_t status =
            e.cbc() ? cbc(in.data(), in_len, out.data(), &out_len, key_bits, blob.data(), iv.data())
                    : ecb(in.data(), in_len, out.data(), &out_len, key_bits, blob.data());
        ASSERT_EQ(status, STATUS_OK);
        ASSERT_EQ(out_len, static_cast<std::int32_t>(expected.size()));
        out.resize(static_cast<std::size_t>(out_len));
        EXPECT_EQ(out, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, ResolvedFunction, testing::ValuesIn(quvelora::kExports),
                         [](const testing::TestParamInfo<export_info>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
