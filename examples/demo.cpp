// quvelora-demo: encrypts and decrypts a sample buffer through the shared
// library, loaded by name at run time, and checks the ciphertext against
// OpenSSL.
//
//   quvelora-demo --library NAME --key-file FILE --encrypt-blob FILE --decrypt-blob FILE
//
// The key file holds the AES key as hex; it is read only to ask OpenSSL for
// the expected ciphertext and is never printed.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quvelora_dynamic.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using bytes = std::vector<std::uint8_t>;
// The ECB signature, as the header declares it.
using ecb_fn = decltype(&quvelora_dynamic_ecb_encrypt);

// Returns 2, so main can print and leave in one statement. Status 2 means the run could not be
// completed, while 1 is kept for results that were computed but do not match.
int fail(const std::string& message) {
    std::fprintf(stderr, "quvelora-demo: error: %s\n", message.c_str());
    return 2;
}

// Only a file that cannot be opened gives false. An empty file succeeds with empty `out`, and
// main's length checks then turn it away.
bool read_all(const std::string& path, bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Strips spaces and line ends first, so a key file may be grouped or end in a newline. On false,
// `key` may hold a partial result and must not be used.
bool parse_hex_key(const bytes& text, bytes& key) {
    std::string digits;
    for (std::uint8_t c : text)
        if (c != '\n' && c != '\r' && c != ' ') digits.push_back(static_cast<char>(c));
    if (digits.size() % 2 != 0) return false;
    key.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned v = 0;
        // The width in %2x limits each read to one pair; without it the first read would run on
        // through the digits that follow.
        if (std::sscanf(digits.c_str() + i, "%2x", &v) != 1) return false;
        key.push_back(static_cast<std::uint8_t>(v));
    }
    // `digits` is a further copy of the key. OPENSSL_cleanse is used because a plain memset just
    // before the string dies could be optimized away.
    OPENSSL_cleanse(digits.data(), digits.size());
    return key.size() == 16 || key.size() == 24 || key.size() == 32;
}

// The library, opened by name the way a caller's program would open it.
class library {
  public:
    // Does not throw: a failed load leaves the handle null, so check loaded() before calling
    // get().
    explicit library(const std::string& name) {
#if defined(_WIN32)
        handle_ = LoadLibraryA(name.c_str());
#else
        // RTLD_NOW resolves the library's undefined symbols here, so a missing dependency shows up
        // as a failed load and not in the middle of a call.
        handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }
    // Function pointers from get() dangle once this has run, so the object must outlive every call
    // made through them.
    ~library() {
#if defined(_WIN32)
        if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
        if (handle_) dlclose(handle_);
#endif
    }
    // A copy would hold the same handle and release it a second time.
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    bool loaded() const {
        return handle_ != nullptr;
    }

    // Nothing checks `Fn` against the real signature, so the caller must name the right type. A
    // symbol that is not found comes back as null.
    template <typename Fn>
    Fn get(const char* symbol) const {
#if defined(_WIN32)
        return reinterpret_cast<Fn>(
            reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), symbol)));
#else
        return reinterpret_cast<Fn>(dlsym(handle_, symbol));
#endif
    }

  private:
    void* handle_ = nullptr;
};

// openssl_ecb_encrypt is OpenSSL's AES-ECB encryption of `in`, whole blocks
// without padding, as the library's zero-fill ECB produces it; false when
// OpenSSL refuses.
bool openssl_ecb_encrypt(const bytes& key, const bytes& in, bytes& out) {
    // Any size other than 16 or 24 is taken as 32, which relies on parse_hex_key having let only
    // those three through.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    out.assign(in.size() + 16, 0);
    int n1 = 0, n2 = 0;
    // The chain stops at the first failure without returning, so the context is freed on every
    // path. With padding off, the final step fails unless the input is whole blocks; with it on,
    // an extra block would spoil the comparison.
    const bool ok =
        EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    // Freeing the context also wipes the key schedule OpenSSL kept in it.
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<std::size_t>(n1 + n2) : 0);
    return ok;
}

std::string hex(const bytes& b) {
    std::string s;
    char digits[3];
    for (std::uint8_t v : b) {
        std::snprintf(digits, sizeof digits, "%02x", v);
        s += digits;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library_name, key_file, enc_blob_file, dec_blob_file;
    // Arguments are read in pairs, and a repeated flag keeps its last value. A required flag left
    // last without a value stays unset and ends in the usage message below.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--library")
            library_name = argv[i + 1];
        else if (arg == "--key-file")
            key_file = argv[i + 1];
        else if (arg == "--encrypt-blob")
            enc_blob_file = argv[i + 1];
        else if (arg == "--decrypt-blob")
            dec_blob_file = argv[i + 1];
        else
            return fail("unknown argument '" + arg + "'");
    }
    if (library_name.empty() || key_file.empty() || enc_blob_file.empty() || dec_blob_file.empty())
        return fail(
            "usage: quvelora-demo --library NAME --key-file FILE --encrypt-blob FILE "
            "--decrypt-blob FILE");

    bytes key_text, key, enc_blob, dec_blob;
    if (!read_all(key_file, key_text) || !parse_hex_key(key_text, key))
        return fail("cannot read an AES key (32, 48 or 64 hex digits) from " + key_file);
    OPENSSL_cleanse(key_text.data(), key_text.size());
    if (!read_all(enc_blob_file, enc_blob) || !read_all(dec_blob_file, dec_blob))
        return fail("cannot read the key blobs");
    // One 16-byte round key per round plus one, and 4 more bytes: a 16-byte key gives 4 + 16 * 11
    // = 180, 24 gives 212 and 32 gives 244. The library is handed only a pointer to the blob, so
    // its length has to be checked here.
    const std::size_t blob_len = 4 + 16 * (key.size() / 4 + 7);
    if (enc_blob.size() != blob_len || dec_blob.size() != blob_len)
        return fail("the key blobs do not fit a " + std::to_string(key.size() * 8) + "-bit key");
    const auto key_bits = static_cast<std::int32_t>(key.size() * 8);

    library lib(library_name);
    if (!lib.loaded()) return fail("cannot load " + library_name);
    const auto encrypt = lib.get<ecb_fn>("quvelora_dynamic_ecb_encrypt");
    const auto decrypt = lib.get<ecb_fn>("quvelora_dynamic_ecb_decrypt");
    if (!encrypt || !decrypt) return fail(library_name + " lacks the ECB functions");

    const std::string message = "Sample buffer for quvelora_dynamic: white-box AES in ECB mode.";
    const bytes plain(message.begin(), message.end());
    bytes cipher(plain.size() + 16);
    // Carries the buffer's capacity in and the number of bytes written out, hence the resize after
    // the call.
    auto cipher_len = static_cast<std::int32_t>(cipher.size());
    std::int32_t status = encrypt(plain.data(), static_cast<std::int32_t>(plain.size()),
                                  cipher.data(), &cipher_len, key_bits, enc_blob.data());
    if (status != STATUS_OK) return fail("encrypt returned status " + std::to_string(status));
    cipher.resize(static_cast<std::size_t>(cipher_len));

    bytes back(cipher.size());
    auto back_len = static_cast<std::int32_t>(back.size());
    status = decrypt(cipher.data(), cipher_len, back.data(), &back_len, key_bits, dec_blob.data());
    if (status != STATUS_OK) return fail("decrypt returned status " + std::to_string(status));

    // The 62 message bytes grow to the 64 of the ciphertext, with two zeros at the end. This
    // serves both as OpenSSL's whole-block input and as the expected decryption, which still
    // contains the fill.
    bytes padded = plain;
    padded.resize(cipher.size(), 0);
    bytes expected;
    const bool reference_ok = openssl_ecb_encrypt(key, padded, expected);
    OPENSSL_cleanse(key.data(), key.size());

    std::printf("library     %s\n", library_name.c_str());
    std::printf("AES-%d ECB, zero fill, %zu plain bytes -> %d cipher bytes\n", key_bits,
                plain.size(), cipher_len);
    std::printf("plaintext   \"%s\"\n", message.c_str());
    std::printf("ciphertext  %s\n", hex(cipher).c_str());
    // The precision cuts the output at the message's 62 bytes, leaving out the fill, and means no
    // terminating zero is needed.
    std::printf("decrypted   \"%.*s\"\n", static_cast<int>(plain.size()),
                reinterpret_cast<const char*>(back.data()));

    // If OpenSSL itself failed, this prints NO and the exit status is 1.
    const bool same_as_openssl = reference_ok && expected == cipher;
    const bool round_trip = back == padded;
    std::printf("ciphertext equals OpenSSL: %s\n", same_as_openssl ? "yes" : "NO");
    std::printf("decryption gives the plaintext back: %s\n", round_trip ? "yes" : "NO");
    return same_as_openssl && round_trip ? 0 : 1;
}
