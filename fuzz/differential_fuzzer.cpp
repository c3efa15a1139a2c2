// Checks the library's AES against OpenSSL for random keys, IVs, modes and
// lengths: each encrypting function against EVP, each decrypting function
// against the plaintext it must restore, and the decryption of arbitrary
// ciphertext (bad padding included) against EVP and the padding rule.
// Key blobs are provisioned from the key-encoding file of this build.
//
// Input layout, read front to back (see fuzz_input.h):
//   u8 key size, 32 key bytes (16 or 24 used for the shorter keys), u8 flags
//   (bit 0 CBC, bit 1 PKCS#7, bit 2 encrypt in place, bit 3 decrypt in
//   place, bit 4 long input), 3 mask bytes, 16 IV bytes, u16 length, then
//   the data.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "provision/key_blob.h"
#include "support/export_table.h"
#include "support/test_support.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using quvelora::cipher_mode;
using quvelora::padding;
using quvelora::provision::direction;

constexpr std::size_t kMaxData = 1100;

[[noreturn]] void fail(const char* fn, const char* what, std::size_t len, int key_bits) {
    std::fprintf(stderr, "mismatch in %s: %s (length %zu, AES-%d)\n", fn, what, len, key_bits);
    std::abort();
}

// evp runs the reference AES (OpenSSL) over `data`; with padding::zero_fill,
// `data` is whole blocks. A refusal ends the run with the reference's
// message.
bytes evp(direction dir, cipher_mode mode, padding pad, const bytes& key, const bytes& iv,
          const bytes& data) {
    return mode == cipher_mode::cbc ? qvtest::openssl_cbc(dir, key, iv, data, pad)
                                    : qvtest::openssl_ecb(dir, key, data, pad);
}

struct result {
    std::int32_t status;
    bytes out;  // the first *out_len bytes of the output on success
};

// run calls `fn` with an output buffer of exactly `room` bytes, in place when
// asked (the buffer then starts with `in`).
result run(const qvtest::export_entry& fn, const bytes& in, std::size_t room, bool in_place,
           int key_bits, const bytes& blob, const std::uint8_t* iv) {
    static const std::uint8_t kEmpty = 0;
    if (in_place && room < in.size()) room = in.size();
    bytes out(room == 0 ? 1 : room);
    if (in_place) std::copy(in.begin(), in.end(), out.begin());
    const std::uint8_t* in_ptr = in_place ? out.data() : (in.empty() ? &kEmpty : in.data());
    auto out_len = static_cast<std::int32_t>(room);
    const std::int32_t status = fn.call(in_ptr, static_cast<std::int32_t>(in.size()), out.data(),
                                        &out_len, key_bits, blob.data(), iv);
    if (status != STATUS_OK) return {status, {}};
    if (out_len < 0 || static_cast<std::size_t>(out_len) > room)
        fail(fn.name, "reported length outside the buffer", in.size(), key_bits);
    out.resize(static_cast<std::size_t>(out_len));
    return {status, out};
}

bytes to_bytes(const quvelora::tools::secret_bytes& s) {
    return bytes(s.data(), s.data() + s.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qvfuzz::fuzz_input input(data, size);
    const int key_bits = 128 + 64 * (input.u8() % 3);
    bytes key = input.bytes(32);
    key.resize(static_cast<std::size_t>(key_bits / 8));
    const std::uint8_t flags = input.u8();
    const bool cbc = flags & 1, pkcs7 = flags & 2;
    const bool encrypt_in_place = flags & 4, decrypt_in_place = flags & 8;
    const bytes mask = input.bytes(3);
    const bytes iv = input.bytes(16);
    // Mostly short inputs, where the edge cases are; bit 4 asks for one long
    // enough to cross the 64-block chunks of in-place CBC decryption.
    const std::size_t raw_len = std::size_t{input.u8()} | std::size_t{input.u8()} << 8;
    const std::size_t len = flags & 16 ? raw_len % (kMaxData + 1) : raw_len % 97;
    const bytes plain = input.bytes(len);

    const bytes enc_blob = to_bytes(quvelora::provision::make_key_blob(
        qvtest::build_encodings(), direction::encrypt, key.data(), key.size(), mask.data()));
    const bytes dec_blob = to_bytes(quvelora::provision::make_key_blob(
        qvtest::build_encodings(), direction::decrypt, key.data(), key.size(), mask.data()));
    const int index = (cbc ? 2 : 0) + (pkcs7 ? 4 : 0);
    const qvtest::export_entry& enc = qvtest::kExportTable[index];
    const qvtest::export_entry& dec = qvtest::kExportTable[index + 1];
    const std::uint8_t* iv_ptr = iv.data();

    // Encryption agrees with OpenSSL; zero fill is OpenSSL without padding
    // over the zero-filled input.
    bytes filled = plain;
    if (!pkcs7) filled.resize((len + 15) / 16 * 16, 0);
    const bytes expected =
        evp(direction::encrypt, mode_of(enc), padding_of(enc), key, iv, pkcs7 ? plain : filled);
    const result ct =
        run(enc, plain, expected.size(), encrypt_in_place, key_bits, enc_blob, iv_ptr);
    if (ct.status != STATUS_OK) fail(enc.name, "status", len, key_bits);
    if (ct.out != expected) fail(enc.name, "ciphertext differs from OpenSSL", len, key_bits);

    // Decryption restores the input (with its zero fill).
    const result back =
        run(dec, ct.out, ct.out.size(), decrypt_in_place, key_bits, dec_blob, iv_ptr);
    if (back.status != STATUS_OK) fail(dec.name, "status", len, key_bits);
    if (back.out != (pkcs7 ? plain : filled)) fail(dec.name, "round trip", len, key_bits);

    // Arbitrary ciphertext: the plain function agrees with OpenSSL, and the
    // PKCS#7 function applies the count-byte rule to that plaintext.
    bytes garbage = plain;
    garbage.resize(len / 16 * 16);
    const bytes raw = evp(direction::decrypt, mode_of(dec), padding::zero_fill, key, iv, garbage);
    const qvtest::export_entry& plain_dec = qvtest::kExportTable[cbc ? 3 : 1];
    const result got =
        run(plain_dec, garbage, garbage.size(), decrypt_in_place, key_bits, dec_blob, iv_ptr);
    if (got.status != STATUS_OK || got.out != raw)
        fail(plain_dec.name, "decryption differs from OpenSSL", garbage.size(), key_bits);
    const qvtest::export_entry& pad_dec = qvtest::kExportTable[cbc ? 7 : 5];
    const result unpadded =
        run(pad_dec, garbage, garbage.size(), !decrypt_in_place, key_bits, dec_blob, iv_ptr);
    const std::size_t p = raw.empty() ? 0 : raw.back();
    if (raw.empty() || p == 0 || p > 16 || p > raw.size()) {
        if (unpadded.status != ERR_BAD_PADDING)
            fail(pad_dec.name, "bad padding accepted", garbage.size(), key_bits);
    } else if (unpadded.status != STATUS_OK ||
               unpadded.out != bytes(raw.begin(), raw.end() - static_cast<std::ptrdiff_t>(p))) {
        fail(pad_dec.name, "unpadded plaintext", garbage.size(), key_bits);
    }
    return 0;
}
