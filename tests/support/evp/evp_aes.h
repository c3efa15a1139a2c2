// OpenSSL's EVP AES in ECB and CBC mode behind one small interface: the
// trusted AES of the test suites, the fuzz targets and the benchmarks.
#ifndef QUVELORA_TESTS_SUPPORT_EVP_AES_H
#define QUVELORA_TESTS_SUPPORT_EVP_AES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quvelora/exports.h"

// OpenSSL's context type, without its headers.
struct evp_cipher_ctx_st;

namespace qvevp {

// What one call does. With padding::zero_fill OpenSSL pads nothing, so the
// input must be whole blocks.
struct aes_call {
    quvelora::direction dir;
    quvelora::cipher_mode mode;
    quvelora::padding pad;
};

// context is one reusable OpenSSL cipher context. Every run sets up the key
// again, so a context carries nothing from one run to the next but its
// allocation.
class context {
  public:
    context();
    ~context();
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    // run processes `in_len` bytes of `in` into `out`, which has room for
    // `in_len` + 16 bytes, and sets `out_len`. `key_len` is 16, 24 or 32;
    // `iv` (16 bytes) is read for CBC only. With padding::zero_fill, `in_len` must be
    // a multiple of 16. Returns false when OpenSSL refuses (a bad key length,
    // a partial block, bad padding), and then `out_len` is 0.
    bool run(const aes_call& call, const std::uint8_t* key, std::size_t key_len,
             const std::uint8_t* iv, const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
             std::size_t& out_len);

  private:
    evp_cipher_ctx_st* ctx_;
};

// aes is one run on a fresh context, with `out` resized to the result;
// false when OpenSSL refuses.
bool aes(const aes_call& call, const std::vector<std::uint8_t>& key, const std::uint8_t* iv,
         const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);

}  // namespace qvevp

#endif
