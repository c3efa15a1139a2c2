// The AES reference of builds without OpenSSL for the target (the Windows
// cross build): the provisioning's plain FIPS-197 cipher with its ECB, CBC
// and PKCS#7. That cipher is checked against OpenSSL in the Linux build, and the
// Wycheproof and FIPS-197 vectors check it again wherever the suites run.
#include <stdexcept>
#include <utility>

#include "provision/aes_reference.h"
#include "test_support.h"

namespace qvtest {
namespace {

// The reference calls fail the way EVP does, so that a suite behaves alike
// on both builds.
bytes run_reference(direction dir, cipher_mode mode, const bytes& key, const std::uint8_t* iv,
                    const bytes& data, padding pad) {
    quvelora::aes::round_keys keys;
    if (!quvelora::aes::expand_key(key.data(), key.size(), keys))
        throw std::invalid_argument("bad AES key length");
    // Without padding EVP takes whole blocks only, in both directions.
    if (pad == padding::zero_fill && data.size() % 16 != 0)
        throw std::runtime_error("reference AES: partial block");
    if (dir == direction::encrypt) return quvelora::aes::encrypt(keys, mode, pad, iv, data);
    if (data.size() % 16 != 0) throw std::runtime_error("reference AES: partial block");
    auto plain = quvelora::aes::decrypt(keys, mode, pad, iv, data);
    if (!plain) throw std::runtime_error("reference AES: bad padding");
    return std::move(*plain);
}

}  // namespace

bytes reference_ecb(direction dir, const bytes& key, const bytes& data, padding pad) {
    return run_reference(dir, cipher_mode::ecb, key, nullptr, data, pad);
}

bytes reference_cbc(direction dir, const bytes& key, const bytes& iv, const bytes& data,
                    padding pad) {
    if (iv.size() != 16) throw std::invalid_argument("bad IV length");
    return run_reference(dir, cipher_mode::cbc, key, iv.data(), data, pad);
}

}  // namespace qvtest
