// CBC chaining across calls and in place: a stream split at block
// boundaries equals one call, in-place decryption crosses its internal
// chunks without losing the chaining value, and an `iv` inside `out` is
// read before the call writes over it.
#include <gtest/gtest.h>

#include <cstring>

#include "support/export_expectations.h"
#include "support/export_table.h"

namespace {

using qvtest::bytes;
using qvtest::direction;
using qvtest::padding;

// One random key and iv with a key blob for each direction, all made from the same key, so a test
// can encrypt and decrypt without building blobs itself. The key is drawn from `rng` before the
// iv; changing that order changes the data each fixed seed produces.
struct keys {
    bytes key, iv, enc_blob, dec_blob;
    explicit keys(std::mt19937_64& rng, std::size_t key_len) {
        key = qvtest::random_bytes(rng, key_len);
        iv = qvtest::random_bytes(rng, 16);
        enc_blob = qvtest::make_blob(qvtest::build_encodings(),
                                     quvelora::provision::direction::encrypt, key);
        dec_blob = qvtest::make_blob(qvtest::build_encodings(),
                                     quvelora::provision::direction::decrypt, key);
    }
};

// The exports take the key size in bits, while the key is held in bytes: 16 bytes give 128, 24
// give 192 and 32 give 256.
std::int32_t bits(const keys& k) {
    return static_cast<std::int32_t>(k.key.size() * 8);
}

// In CBC each block is mixed with the ciphertext block before it, so a stream can be continued by
// passing the last ciphertext block of one call as the iv of the next. The test cuts one message
// at several block boundaries, joins the pieces, and compares them with a single padded call, then
// cuts the decryption at the same places.
TEST(CbcStream, TwoCallsChainedByTheLastCiphertextBlockEqualOneCall) {
    std::mt19937_64 rng(0xCBC00001);
    for (std::size_t key_len : {16u, 24u, 32u}) {
        const keys k(rng, key_len);
        // 149 bytes are nine whole blocks and 5 bytes more, so PKCS#7 adds 11 and the complete
        // ciphertext has 160 bytes.
        const bytes plain = qvtest::random_bytes(rng, 16 * 9 + 5);
        // The splits are multiples of 16 because the unpadded function zero-fills a partial block,
        // which would put extra bytes in the middle of the stream. Split 0 leaves everything to
        // the second call; split 144 leaves it only the last 5 bytes.
        for (std::size_t split : {0u, 16u, 64u, 16u * 9}) {
            SCOPED_TRACE("AES-" + std::to_string(key_len * 8) + " split at " +
                         std::to_string(split));
            // PKCS#7 adds at most 16 bytes, so this is room enough for any input length; the call
            // then reports the true length, here 160, through `whole_len`.
            bytes whole(plain.size() + 16);
            std::int32_t whole_len = static_cast<std::int32_t>(whole.size());
            ASSERT_EQ(quvelora_dynamic_cbc_encrypt_pkcs7(
                          plain.data(), static_cast<std::int32_t>(plain.size()), whole.data(),
                          &whole_len, bits(k), k.enc_blob.data(), k.iv.data()),
                      STATUS_OK);
            whole.resize(static_cast<std::size_t>(whole_len));

            // The first piece goes through the unpadded function, the rest
            // through the padded one with the first piece's last block as iv.
            bytes pieces(whole.size() + 16);
            // The length argument carries the room in and the written length out. The first piece
            // is given exactly `split` bytes of room, which is 0 when there is nothing to encrypt.
            std::int32_t first_len = static_cast<std::int32_t>(split);
            ASSERT_EQ(quvelora_dynamic_cbc_encrypt(
                          qvtest::input_ptr(plain), static_cast<std::int32_t>(split), pieces.data(),
                          &first_len, bits(k), k.enc_blob.data(), k.iv.data()),
                      STATUS_OK);
            // With split 64 this takes bytes 48 to 63 of the ciphertext. With split 0 no block has
            // been written and the range would start before the buffer, so the original iv is
            // still the right chaining value.
            const bytes next_iv =
                split == 0 ? k.iv
                           : bytes(pieces.begin() + first_len - 16, pieces.begin() + first_len);
            // Only the room behind the first piece is offered: for split 64, 176 - 64 = 112 bytes,
            // of which the padded remainder of 85 bytes fills 96.
            std::int32_t rest_len = static_cast<std::int32_t>(pieces.size()) - first_len;
            ASSERT_EQ(quvelora_dynamic_cbc_encrypt_pkcs7(
                          plain.data() + split, static_cast<std::int32_t>(plain.size() - split),
                          pieces.data() + first_len, &rest_len, bits(k), k.enc_blob.data(),
                          next_iv.data()),
                      STATUS_OK);
            pieces.resize(static_cast<std::size_t>(first_len + rest_len));
            EXPECT_EQ(pieces, whole);

            // Decryption splits the same way.
            bytes back(whole.size());
            // `next_iv` also serves the second decryption below, since the chaining value is a
            // ciphertext block in both directions.
            std::int32_t back_first = static_cast<std::int32_t>(split);
            ASSERT_EQ(quvelora_dynamic_cbc_decrypt(whole.data(), static_cast<std::int32_t>(split),
                                                   back.data(), &back_first, bits(k),
                                                   k.dec_blob.data(), k.iv.data()),
                      STATUS_OK);
            // This one variable gives the input length and the room, then receives the unpadded
            // length. For split 64 it goes in as 96 and comes back as 85, and 64 + 85 is the 149
            // bytes of `plain`.
            std::int32_t back_rest = static_cast<std::int32_t>(whole.size() - split);
            ASSERT_EQ(quvelora_dynamic_cbc_decrypt_pkcs7(whole.data() + split, back_rest,
                                                         back.data() + split, &back_rest, bits(k),
                                                         k.dec_blob.data(), next_iv.data()),
                      STATUS_OK);
            back.resize(split + static_cast<std::size_t>(back_rest));
            EXPECT_EQ(back, plain);
        }
    }
}

// Decrypting a block needs the ciphertext block before it, which an in-place call has already
// overwritten with plain text unless it was saved. The block counts lie on, just below and just
// above multiples of 64, where a chunked implementation has to carry that saved block over.
TEST(CbcInPlace, DecryptionAcrossChunkBoundariesEqualsSeparateBuffers) {
    std::mt19937_64 rng(0xCBC00002);
    const keys k(rng, 16);
    for (std::size_t blocks : {1u, 2u, 63u, 64u, 65u, 127u, 128u, 130u, 255u, 256u, 257u, 513u}) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        // Random bytes will do as ciphertext because the unpadded function checks no ending; only
        // the length must be a whole number of blocks.
        const bytes cipher = qvtest::random_bytes(rng, 16 * blocks);
        const auto len = static_cast<std::int32_t>(cipher.size());
        bytes separate(cipher.size());
        std::int32_t separate_len = len;
        ASSERT_EQ(quvelora_dynamic_cbc_decrypt(cipher.data(), len, separate.data(), &separate_len,
                                               128, k.dec_blob.data(), k.iv.data()),
                  STATUS_OK);
        // The separate-buffer result is checked against the reference first, so that the
        // comparison below cannot pass with two results that are wrong in the same way.
        EXPECT_EQ(separate, qvtest::reference_cbc(direction::decrypt, k.key, k.iv, cipher,
                                                  padding::zero_fill));

        // The call gets a copy, leaving `cipher` intact, and the same pointer as input and output.
        bytes buf = cipher;
        std::int32_t buf_len = len;
        ASSERT_EQ(quvelora_dynamic_cbc_decrypt(buf.data(), len, buf.data(), &buf_len, 128,
                                               k.dec_blob.data(), k.iv.data()),
                  STATUS_OK);
        EXPECT_EQ(buf, separate);
    }
}

// The same overlap with the padding removed at the end. The lengths are of the plain text, and the
// ciphertext is up to a block longer: 63 * 16 bytes become 64 blocks, 64 * 16 - 1 also become 64
// with a single padding byte, and 64 * 16 become 65 with a last block that is all padding.
TEST(CbcInPlace, PaddedDecryptionAcrossChunkBoundariesEqualsSeparateBuffers) {
    std::mt19937_64 rng(0xCBC00003);
    const keys k(rng, 32);
    for (std::size_t plain_len : {0u, 15u, 63u * 16, 64u * 16 - 1, 64u * 16, 65u * 16 + 3,
                                  256u * 16 - 1, 256u * 16, 257u * 16 + 3}) {
        SCOPED_TRACE(std::to_string(plain_len) + " plain bytes");
        const bytes plain = qvtest::random_bytes(rng, plain_len);
        bytes buf = qvtest::reference_cbc(direction::encrypt, k.key, k.iv, plain, padding::pkcs7);
        // Both the input length and the room for the output; afterwards it holds the unpadded
        // length, to which the buffer is cut before the comparison.
        std::int32_t buf_len = static_cast<std::int32_t>(buf.size());
        ASSERT_EQ(quvelora_dynamic_cbc_decrypt_pkcs7(buf.data(), buf_len, buf.data(), &buf_len, 256,
                                                     k.dec_blob.data(), k.iv.data()),
                  STATUS_OK);
        buf.resize(static_cast<std::size_t>(buf_len));
        EXPECT_EQ(buf, plain);
    }
}

// Every CBC export with its `iv` at places inside `out` (the first byte,
// straddling the first two blocks, the last block, the middle of a
// 64-block chunk), out of place and in place (where `iv` lies inside `in`
// as well): the result is that of the same 16 bytes given apart.
TEST(CbcIv, InsideTheOutputIsReadBeforeTheCallWritesThere) {
    std::mt19937_64 rng(0xCBC00004);
    const keys k(rng, 16);
    for (const qvtest::export_entry& fn : qvtest::kExportTable) {
        // ECB has no chaining value, so the position of the iv matters only for the CBC entries.
        if (!fn.cbc) continue;
        for (std::size_t blocks : {2u, 70u}) {
            // For 70 blocks the offsets are 0, 8, 1104 and 560. For 2 blocks the last two coincide
            // at 16. None exceeds 16 * blocks - 16, so the 16 bytes of the iv end inside `out`.
            for (std::size_t at :
                 {std::size_t{0}, std::size_t{8}, 16 * blocks - 16, 16 * blocks / 2}) {
                for (bool in_place : {false, true}) {
                    SCOPED_TRACE(std::string(fn.name) + ", " + std::to_string(blocks) +
                                 " blocks, iv at out + " + std::to_string(at) +
                                 (in_place ? ", in place" : ""));
                    // The plain text fills whole blocks, with PKCS#7 one
                    // block fewer: `out` holds `blocks` blocks either way.
                    const std::size_t plain_len = 16 * blocks - (fn.pkcs7 ? 16 : 0);
                    const bytes plain = qvtest::random_bytes(rng, plain_len);
                    // Random content gives the out-of-place calls an unpredictable iv, because the
                    // iv is whatever `out` holds at that offset.
                    bytes out = qvtest::random_bytes(rng, 16 * blocks);
                    // Decrypting, any iv0 gives a ciphertext whose last block
                    // has valid padding, whatever iv the call is given.
                    const bytes in =
                        fn.encrypting
                            ? plain
                            : qvtest::reference_cbc(
                                  direction::encrypt, k.key, qvtest::random_bytes(rng, 16),
                                  qvtest::random_bytes(rng, 16 * blocks - 16), padding::pkcs7);
                    if (in_place) {
                        if (in.size() != out.size()) continue;  // PKCS#7 encryption grows
                        // From here on the iv is a piece of the input itself. `in` remains a
                        // separate copy, so the reference below can still use it after the call
                        // has overwritten `out`.
                        out = in;
                    }
                    // This copy must be taken after `out` has its final content and before the
                    // call, which may overwrite those bytes.
                    const bytes iv(out.begin() + static_cast<std::ptrdiff_t>(at),
                                   out.begin() + static_cast<std::ptrdiff_t>(at + 16));
                    // For decryption the reference keeps the padding in its result, so the count
                    // byte can be read from `want` afterwards.
                    const bytes want =
                        fn.encrypting
                            ? qvtest::reference_cbc(direction::encrypt, k.key, iv, plain,
                                                    fn.pkcs7 ? padding::pkcs7 : padding::zero_fill)
                            : qvtest::reference_cbc(direction::decrypt, k.key, iv, in,
                                                    padding::zero_fill);

                    std::int32_t out_len = static_cast<std::int32_t>(out.size());
                    const std::uint8_t* src = in_place ? out.data() : in.data();
                    const std::int32_t status = fn.call(
                        src, static_cast<std::int32_t>(in.size()), out.data(), &out_len, 128,
                        fn.encrypting ? k.enc_blob.data() : k.dec_blob.data(), out.data() + at);
                    // The padded input was made from whole blocks, so its last block is all
                    // padding and the count is 16. With at least two blocks, that last block
                    // depends on the ciphertext before it and not on the iv, so the count holds
                    // for every iv position.
                    const std::size_t stripped = !fn.encrypting && fn.pkcs7 ? want.back() : 0;
                    ASSERT_EQ(status, STATUS_OK);
                    ASSERT_EQ(
                        bytes(out.begin(), out.begin() + out_len),
                        bytes(want.begin(), want.end() - static_cast<std::ptrdiff_t>(stripped)));
                }
            }
        }
    }
}

}  // namespace
