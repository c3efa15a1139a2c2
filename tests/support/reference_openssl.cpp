// The trusted AES reference of the suites: OpenSSL's EVP ciphers.
#include <stdexcept>

#include "evp/evp_aes.h"
#include "test_support.h"

namespace qvtest {
namespace {

bytes run_evp(bool encrypt, bool cbc, const bytes& key, const bytes* iv, const bytes& data,
              bool pad) {
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        throw std::invalid_argument("bad AES key length");
    if (iv != nullptr && iv->size() != 16) throw std::invalid_argument("bad IV length");
    bytes out;
    if (!qvevp::aes({encrypt, cbc, pad}, key, iv ? iv->data() : nullptr, data, out))
        throw std::runtime_error("OpenSSL EVP failed");
    return out;
}

}  // namespace

bytes openssl_ecb(bool encrypt, const bytes& key, const bytes& data, bool pad) {
    return run_evp(encrypt, false, key, nullptr, data, pad);
}

bytes openssl_cbc(bool encrypt, const bytes& key, const bytes& iv, const bytes& data, bool pad) {
    return run_evp(encrypt, true, key, &iv, data, pad);
}

bytes reference_ecb(bool encrypt, const bytes& key, const bytes& data, bool pad) {
    return openssl_ecb(encrypt, key, data, pad);
}

bytes reference_cbc(bool encrypt, const bytes& key, const bytes& iv, const bytes& data, bool pad) {
    return openssl_cbc(encrypt, key, iv, data, pad);
}

}  // namespace qvtest
