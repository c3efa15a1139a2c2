// The AES reference of builds without OpenSSL for the target (the Windows
// cross build): ECB, CBC and PKCS#7 over the provisioning's plain FIPS-197
// cipher. That cipher is checked against OpenSSL in the Linux build, and the
// Wycheproof and FIPS-197 vectors check it again wherever the suites run.
#include <cstring>
#include <stdexcept>

#include "provision/aes_reference.h"
#include "test_support.h"

namespace qvtest {
namespace {

// The reference calls fail the way EVP does, so that a suite behaves alike
// on both builds.
bytes run_reference(bool encrypt, bool cbc, const bytes& key, const std::uint8_t* iv,
                    const bytes& data, bool pad) {
    quvelora::aes::round_keys keys;
    if (!quvelora::aes::expand_key(key.data(), key.size(), keys))
        throw std::invalid_argument("bad AES key length");
    bytes in = data;
    if (encrypt && pad) in.insert(in.end(), 16 - in.size() % 16, std::uint8_t(16 - in.size() % 16));
    if (in.size() % 16 != 0) throw std::runtime_error("reference AES: partial block");

    bytes out(in.size());
    std::uint8_t chain[16] = {};
    if (cbc) std::memcpy(chain, iv, 16);
    for (std::size_t off = 0; off < in.size(); off += 16) {
        std::uint8_t block[16];
        if (encrypt) {
            for (int i = 0; i < 16; ++i)
                block[i] = std::uint8_t(in[off + i] ^ (cbc ? chain[i] : 0));
            quvelora::aes::encrypt_block(keys, block, &out[off]);
            std::memcpy(chain, &out[off], 16);
        } else {
            quvelora::aes::decrypt_block(keys, &in[off], block);
            for (int i = 0; i < 16; ++i)
                out[off + i] = std::uint8_t(block[i] ^ (cbc ? chain[i] : 0));
            std::memcpy(chain, &in[off], 16);
        }
    }

    if (!encrypt && pad) {
        const std::size_t p = out.empty() ? 0 : out.back();
        if (p == 0 || p > 16 || p > out.size())
            throw std::runtime_error("reference AES: bad padding");
        for (std::size_t i = out.size() - p; i < out.size(); ++i)
            if (out[i] != p) throw std::runtime_error("reference AES: bad padding");
        out.resize(out.size() - p);
    }
    return out;
}

}  // namespace

bytes reference_ecb(bool encrypt, const bytes& key, const bytes& data, bool pad) {
    return run_reference(encrypt, false, key, nullptr, data, pad);
}

bytes reference_cbc(bool encrypt, const bytes& key, const bytes& iv, const bytes& data, bool pad) {
    if (iv.size() != 16) throw std::invalid_argument("bad IV length");
    return run_reference(encrypt, true, key, iv.data(), data, pad);
}

}  // namespace qvtest
