// A plain byte-oriented AES (FIPS-197): the key expansion that provisioning
// needs, and a reference cipher with ECB, CBC, zero fill and PKCS#7 that the
// command's self-test and the test suites compare the library against.
#ifndef QUVELORA_PROVISION_AES_REFERENCE_H
#define QUVELORA_PROVISION_AES_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quvelora/exports.h"

namespace quvelora::aes {

inline constexpr int kMaxRounds = 14;

// Round keys as 16-byte blocks in AES column order (byte row + 4 column).
struct round_keys {
    std::uint8_t key[kMaxRounds + 1][16];
    int rounds = 0;
    ~round_keys();
};

std::uint8_t sbox(std::uint8_t x);
std::uint8_t inv_sbox(std::uint8_t x);
// gf_mul multiplies in GF(2^8) with the AES polynomial.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b);

// The MixColumns and InvMixColumns coefficient of output row m, input row j.
std::uint8_t mix_coefficient(int m, int j);
std::uint8_t inv_mix_coefficient(int m, int j);

// expand_key runs the FIPS-197 key expansion of a 16, 24 or 32-byte key;
// false for any other length.
bool expand_key(const std::uint8_t* key, std::size_t key_len, round_keys& out);

// inverse_cipher_keys gives the equivalent inverse cipher's round keys in
// order of use: the last encryption key first, InvMixColumns of the middle
// ones, the first encryption key last.
void inverse_cipher_keys(const round_keys& encryption, round_keys& out);

// encrypt_block and decrypt_block are the reference cipher and inverse
// cipher; `keys` are the expanded encryption keys in both cases.
void encrypt_block(const round_keys& keys, const std::uint8_t in[16], std::uint8_t out[16]);
void decrypt_block(const round_keys& keys, const std::uint8_t in[16], std::uint8_t out[16]);

// encrypt pads `plain` as `pad` says (zero fill: zero bytes up to a whole
// block, none when it is whole already; PKCS#7: 1 to 16 bytes of their
// count) and encrypts it in `mode` with the encryption `keys`. `iv` (16
// bytes) is read in CBC mode only.
std::vector<std::uint8_t> encrypt(const round_keys& keys, cipher_mode mode, padding pad,
                                  const std::uint8_t* iv, std::span<const std::uint8_t> plain);

// decrypt decrypts `cipher` in `mode` with the encryption `keys` and, with
// PKCS#7, checks and removes the padding; zero fill removes nothing. nullopt
// when `cipher` is not whole blocks, or with PKCS#7 when it is empty or its
// last block does not end in a count of 1 to 16 bytes of that count.
std::optional<std::vector<std::uint8_t>> decrypt(const round_keys& keys, cipher_mode mode,
                                                 padding pad, const std::uint8_t* iv,
                                                 std::span<const std::uint8_t> cipher);

}  // namespace quvelora::aes

#endif
