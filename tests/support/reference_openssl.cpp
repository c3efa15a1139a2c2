// The trusted AES reference of the suites: OpenSSL's EVP ciphers.
#include <stdexcept>

#include "evp/evp_aes.h"
#include "test_support.h"

namespace qvtest {
namespace {

bytes run_evp(direction dir, cipher_mode mode, const bytes& key, const bytes* iv, const bytes& data,
              padding pad) {
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        throw std::invalid_argument("bad AES key length");
    // The IV is handed on as a bare pointer without a length, so its size has to be checked here;
    // a null iv is the ECB case.
    if (iv != nullptr && iv->size() != 16) throw std::invalid_argument("bad IV length");
    bytes out;
    // A false return becomes an exception, so callers get `out` only after a success.
    if (!qvevp::aes({dir, mode, pad}, key, iv ? iv->data() : nullptr, data, out))
        throw std::runtime_error("OpenSSL EVP failed");
    return out;
}

}  // namespace

bytes openssl_ecb(direction dir, const bytes& key, const bytes& data, padding pad) {
    return run_evp(dir, cipher_mode::ecb, key, nullptr, data, pad);
}

bytes openssl_cbc(direction dir, const bytes& key, const bytes& iv, const bytes& data,
                  padding pad) {
    return run_evp(dir, cipher_mode::cbc, key, &iv, data, pad);
}

// reference_builtin.cpp defines this function and reference_cbc with the same signatures, so a
// program links just one of the two files.
bytes reference_ecb(direction dir, const bytes& key, const bytes& data, padding pad) {
    return openssl_ecb(dir, key, data, pad);
}

bytes reference_cbc(direction dir, const bytes& key, const bytes& iv, const bytes& data,
                    padding pad) {
    return openssl_cbc(dir, key, iv, data, pad);
}

}  // namespace qvtest
