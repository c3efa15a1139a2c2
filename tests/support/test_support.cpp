#include "test_support.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/hex.h"

namespace qvtest {
namespace {

const quvelora::provision::key_encodings& load(const char* path) {
    auto* e = new quvelora::provision::key_encodings();
    std::string error;
    if (!quvelora::provision::load_key_encodings(path, *e, error)) throw std::runtime_error(error);
    return *e;
}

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

const quvelora::provision::key_encodings& build_encodings() {
    static const auto& e = load(QUVELORA_KEY_ENCODINGS_FILE);
    return e;
}

const quvelora::provision::key_encodings& identity_encodings() {
    static const auto& e = load(QUVELORA_IDENTITY_KEY_ENCODINGS_FILE);
    return e;
}

bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
    bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

bytes make_blob(const quvelora::provision::key_encodings& encodings,
                quvelora::provision::direction dir, const bytes& key, const std::uint8_t mask[3]) {
    static const std::uint8_t kDefaultMask[3] = {0xA5, 0x3C, 0x71};
    const auto blob = quvelora::provision::make_key_blob(encodings, dir, key.data(), key.size(),
                                                         mask ? mask : kDefaultMask);
    return bytes(blob.data(), blob.data() + blob.size());
}

bytes openssl_ecb(bool encrypt, const bytes& key, const bytes& data, bool pad) {
    return run_evp(encrypt, false, key, nullptr, data, pad);
}

bytes openssl_cbc(bool encrypt, const bytes& key, const bytes& iv, const bytes& data, bool pad) {
    return run_evp(encrypt, true, key, iv.data(), data, pad);
}

bytes zero_filled(const bytes& data) {
    bytes out = data;
    out.resize((data.size() + 15) / 16 * 16, 0);
    return out;
}

bytes from_hex(const std::string& hex) {
    auto b = quvelora::tools::parse_hex(hex);
    if (!b) throw std::invalid_argument("bad hex in test: " + hex);
    return *b;
}

}  // namespace qvtest
