// The trusted AES reference of the suites: OpenSSL's EVP ciphers.
#include <openssl/evp.h>

#include <stdexcept>

#include "test_support.h"

namespace qvtest {
namespace {

const EVP_CIPHER* cipher_for(bool cbc, std::size_t key_len) {
    switch (key_len) {
        case 16:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 32:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        default:
            throw std::invalid_argument("bad AES key length");
    }
}

bytes run_evp(bool encrypt, bool cbc, const bytes& key, const std::uint8_t* iv, const bytes& data,
              bool pad) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bytes out(data.size() + 32);
    int n1 = 0, n2 = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx, cipher_for(cbc, key.size()), nullptr, key.data(), iv,
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("OpenSSL EVP failed");
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

}  // namespace

bytes openssl_ecb(bool encrypt, const bytes& key, const bytes& data, bool pad) {
    return run_evp(encrypt, false, key, nullptr, data, pad);
}

bytes openssl_cbc(bool encrypt, const bytes& key, const bytes& iv, const bytes& data, bool pad) {
    return run_evp(encrypt, true, key, iv.data(), data, pad);
}

}  // namespace qvtest
