/*
 * Maps a mode, direction, padding and key length onto one OpenSSL EVP operation: init, padding
 * choice, update, final. context owns the OpenSSL allocation for its lifetime, and aes wraps a
 * temporary one around vectors.
 */
#include "evp_aes.h"

#include <openssl/evp.h>

#include <new>

namespace qvevp {
namespace {

const EVP_CIPHER* cipher_for(quvelora::cipher_mode mode, std::size_t key_len) {
    const bool cbc = mode == quvelora::cipher_mode::cbc;
    switch (key_len) {
        case 16:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 32:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

}  // namespace

context::context() : ctx_(EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
}

context::~context() {
    EVP_CIPHER_CTX_free(ctx_);
}

bool context::run(const aes_call& call, const std::uint8_t* key, std::size_t key_len,
                  const std::uint8_t* iv, const std::uint8_t* in, std::size_t in_len,
                  std::uint8_t* out, std::size_t& out_len) {
    out_len = 0;
    const EVP_CIPHER* cipher = cipher_for(call.mode, key_len);
    const bool cbc = call.mode == quvelora::cipher_mode::cbc;
    int n1 = 0, n2 = 0;
    // The chain stops at the first failure, so a null cipher never reaches OpenSSL. Final writes
    // after the n1 bytes of Update: encrypting 17 bytes with PKCS#7 gives 16 + 16 = 32. A padding
    // error shows only in Final, when `out` may already hold decrypted bytes.
    const bool ok =
        cipher != nullptr &&
        EVP_CipherInit_ex(ctx_, cipher, nullptr, key, cbc ? iv : nullptr,
                          call.dir == quvelora::direction::encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx_, call.pad == quvelora::padding::pkcs7 ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx_, out, &n1, in, static_cast<int>(in_len)) == 1 &&
        EVP_CipherFinal_ex(ctx_, out + n1, &n2) == 1;
    if (ok) out_len = static_cast<std::size_t>(n1 + n2);
    return ok;
}

bool aes(const aes_call& call, const std::vector<std::uint8_t>& key, const std::uint8_t* iv,
         const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    static const std::uint8_t kEmpty = 0;
    // PKCS#7 adds at most one 16-byte block; a refused run leaves n at 0, so `out` ends up empty.
    out.assign(in.size() + 16, 0);
    std::size_t n = 0;
    const bool ok = context().run(call, key.data(), key.size(), iv,
                                  in.empty() ? &kEmpty : in.data(), in.size(), out.data(), n);
    out.resize(n);
    return ok;
}

}  // namespace qvevp
