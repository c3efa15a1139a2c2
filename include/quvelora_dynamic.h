/*
 * quvelora_dynamic: white-box AES-128/192/256 in ECB and CBC mode.
 *
 * The cipher runs entirely through constant lookup tables compiled into the
 * library; the caller never passes a plain AES key. Instead it passes a key
 * blob: the expanded round keys, already in the nibble encoding of this
 * library's table set, masked with three mask bytes at the head of the blob.
 * Key blobs are made by the provisioning tool `quvelora-keyblob` from an AES
 * key and the key-encoding file written when the library was built. A blob
 * made for another build's tables, for the other direction or for another key
 * size gives wrong output, never an error: the library cannot tell.
 *
 * Key blob layout (no length or version field):
 *   bytes 0..2   mask bytes M0, M1, M2 (stored plain)
 *   byte  3      not read
 *   bytes 4..    Nr + 1 masked round keys of 16 bytes, in the order the
 *                cipher applies them; the byte at offset o is the encoded
 *                key byte XOR M[o mod 3].
 * The library reads exactly 4 + 16 * (Nr + 1) bytes: 180 for 128-bit keys
 * (Nr = 10), 212 for 192-bit keys (Nr = 12) and 244 for 256-bit keys
 * (Nr = 14). Encrypting and decrypting functions need different blobs for the
 * same AES key.
 *
 * Common calling contract of every function below:
 *   - `in` holds `in_len` bytes. `out` is a buffer of `*out_len` bytes on
 *     entry; on success `*out_len` is set to the number of bytes produced.
 *   - `in` and `out` may be the same pointer (in place). Buffers that overlap
 *     without being identical are not supported and give unspecified output
 *     (but no access outside the two buffers).
 *   - `iv` (CBC only) points to 16 bytes and is never written, so a caller
 *     that continues a CBC stream in a later call passes the last ciphertext
 *     block of the previous call as the next `iv`.
 *   - Checks come in a fixed order and the first failing one decides the
 *     status. No byte of `out` is written unless the call returns
 *     `STATUS_OK`. `*out_len` is left untouched on failure, except where a
 *     function's comment says otherwise.
 *   - Nothing is allocated, nothing is kept between calls, and every
 *     function may be called from any number of threads at once.
 *   - Round keys and plain blocks held on the stack during a call are wiped
 *     before it returns.
 *
 * ECB leaks which plaintext blocks are equal. Neither mode authenticates
 * anything: callers that decrypt data an attacker may have touched must
 * verify it (for example with a MAC) before decrypting.
 */
#ifndef QUVELORA_DYNAMIC_H
#define QUVELORA_DYNAMIC_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(QUVELORA_DYNAMIC_BUILD)
#define QUVELORA_DYNAMIC_API __declspec(dllexport)
#else
#define QUVELORA_DYNAMIC_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QUVELORA_DYNAMIC_API __attribute__((visibility("default")))
#else
#define QUVELORA_DYNAMIC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. Every function returns one of these. The failures form one
 * family, 0x10001000 plus 0 to 5. */
enum quvelora_dynamic_status {
    /* The call succeeded. */
    STATUS_OK = 0,
    /* `in`, `out`, `out_len`, `key_blob` or, in CBC functions, `iv` is null. */
    ERR_NULL_POINTER = 0x10001000,
    /* `key_bits` is not 128, 192 or 256. */
    ERR_KEY_BITS = 0x10001001,
    /* The call's output length is greater than `*out_len`. */
    ERR_OUTPUT_TOO_SMALL = 0x10001002,
    /* Decrypting functions: `in_len` is not a multiple of 16. */
    ERR_LENGTH_NOT_MULTIPLE = 0x10001003,
    /* `in_len` is negative. */
    ERR_INVALID_LENGTH = 0x10001004,
    /* PKCS#7 decrypting functions: the decrypted data does not end in a
     * count byte of 1 to 16 that fits in it. */
    ERR_BAD_PADDING = 0x10001005
};

/* quvelora_dynamic_ecb_encrypt encrypts `in_len` bytes from `in` into `out`
 * in ECB mode with the key in `key_blob` (an encrypting blob for `key_bits`).
 * A partial last block is filled with zero bytes, so the output length is
 * `in_len` rounded up to a multiple of 16 (0 stays 0). Zero fill cannot be
 * told apart from data on decryption: use the PKCS#7 function when lengths
 * matter.
 *
 * Checks, in this order:
 *   ERR_NULL_POINTER      `in`, `out`, `out_len` or `key_blob` is null.
 *   ERR_INVALID_LENGTH    `in_len` < 0.
 *   ERR_KEY_BITS          `key_bits` is not 128, 192 or 256.
 *   ERR_OUTPUT_TOO_SMALL  the output length is greater than `*out_len`
 *                         (also when it would not fit in 32 bits).
 * Each leaves `out` and `*out_len` untouched. On STATUS_OK, `*out_len` is the
 * output length and exactly that many bytes of `out` were written. */
QUVELORA_DYNAMIC_API int32_t quvelora_dynamic_ecb_encrypt(const uint8_t* in, int32_t in_len,
                                                          uint8_t* out, int32_t* out_len,
                                                          int32_t key_bits,
                                                          const uint8_t* key_blob);

/* quvelora_dynamic_ecb_decrypt decrypts `in_len` bytes from `in` into `out`
 * in ECB mode with the key in `key_blob` (a decrypting blob for `key_bits`).
 * The output length is `in_len`; nothing is removed, so the zero fill of an
 * encrypted partial block stays in the output.
 *
 * Checks, in this order:
 *   ERR_NULL_POINTER         `in`, `out`, `out_len` or `key_blob` is null.
 *   ERR_INVALID_LENGTH       `in_len` < 0.
 *   ERR_LENGTH_NOT_MULTIPLE  `in_len` is not a multiple of 16.
 *   ERR_OUTPUT_TOO_SMALL     `in_len` is greater than `*out_len`.
 *   (then `*out_len` is set to `in_len`)
 *   ERR_KEY_BITS             `key_bits` is not 128, 192 or 256; unlike every
 *                            other failure, `*out_len` already holds `in_len`.
 * No failure writes to `out`. */
QUVELORA_DYNAMIC_API int32_t quvelora_dynamic_ecb_decrypt(const uint8_t* in, int32_t in_len,
                                                          uint8_t* out, int32_t* out_len,
                                                          int32_t key_bits,
                                                          const uint8_t* key_blob);

/* quvelora_dynamic_cbc_encrypt encrypts `in_len` bytes from `in` into `out`
 * in CBC mode with the key in `key_blob` (an encrypting blob for `key_bits`)
 * and the 16-byte initialisation vector `iv`. Like
 * quvelora_dynamic_ecb_encrypt, a partial last block is filled with zero
 * bytes and the output length is `in_len` rounded up to a multiple of 16.
 * `iv` is only read; to continue a stream in another call, pass the last
 * 16 bytes of this call's output as that call's `iv`.
 *
 * Checks, in this order:
 *   ERR_NULL_POINTER      `in`, `out`, `out_len`, `key_blob` or `iv` is
 *                         null, even when `in_len` is 0.
 *   ERR_INVALID_LENGTH    `in_len` < 0.
 *   ERR_KEY_BITS          `key_bits` is not 128, 192 or 256.
 *   ERR_OUTPUT_TOO_SMALL  the output length is greater than `*out_len`
 *                         (also when it would not fit in 32 bits).
 * Each leaves `out` and `*out_len` untouched. On STATUS_OK, `*out_len` is the
 * output length and exactly that many bytes of `out` were written. */
QUVELORA_DYNAMIC_API int32_t quvelora_dynamic_cbc_encrypt(const uint8_t* in, int32_t in_len,
                                                          uint8_t* out, int32_t* out_len,
                                                          int32_t key_bits, const uint8_t* key_blob,
                                                          const uint8_t* iv);

/* quvelora_dynamic_cbc_decrypt decrypts `in_len` bytes from `in` into `out`
 * in CBC mode with the key in `key_blob` (a decrypting blob for `key_bits`)
 * and the 16-byte `iv`, which is only read. The output length is `in_len`;
 * nothing is removed. Decrypting in place needs no memory beyond the stack.
 *
 * Checks, in this order:
 *   ERR_NULL_POINTER         `in`, `out`, `out_len`, `key_blob` or `iv` is
 *                            null, even when `in_len` is 0.
 *   ERR_INVALID_LENGTH       `in_len` < 0.
 *   ERR_LENGTH_NOT_MULTIPLE  `in_len` is not a multiple of 16.
 *   ERR_OUTPUT_TOO_SMALL     `in_len` is greater than `*out_len`.
 *   (then `*out_len` is set to `in_len`)
 *   ERR_KEY_BITS             `key_bits` is not 128, 192 or 256; `*out_len`
 *                            already holds `in_len`.
 * No failure writes to `out`. CBC does not detect tampering: a changed
 * ciphertext block decrypts to garbage and flips the chosen bits of the next
 * plain block, with STATUS_OK. */
QUVELORA_DYNAMIC_API int32_t quvelora_dynamic_cbc_decrypt(const uint8_t* in, int32_t in_len,
                                                          uint8_t* out, int32_t* out_len,
                                                          int32_t key_bits, const uint8_t* key_blob,
                                                          const uint8_t* iv);

/* quvelora_dynamic_ecb_encrypt_pkcs7 encrypts `in_len` bytes from `in` into
 * `out` in ECB mode after PKCS#7 padding: p = 16 - `in_len` mod 16 bytes of
 * value p are appended, so a multiple of 16 gains a whole block of 0x10. The
 * output length is (`in_len` / 16 + 1) * 16, 16 for empty input.
 *
 * Checks, in this order:
 *   ERR_NULL_POINTER      `in`, `out`, `out_len` or `key_blob` is null.
 *   ERR_INVALID_LENGTH    `in_len` < 0.
 *   ERR_KEY_BITS          `key_bits` is not 128, 192 or 256.
 *   ERR_OUTPUT_TOO_SMALL  the output length is greater than `*out_len`
 *                         (also when it would not fit in 32 bits).
 * Each leaves `out` and `*out_len` untouched. On STATUS_OK, `*out_len` is the
 * output length and exactly that many bytes of `out` were written. */
QUVELORA_DYNAMIC_API int32_t quvelora_dynamic_ecb_encrypt_pkcs7(const uint8_t* in, int32_t in_len,
                                                                uint8_t* out, int32_t* out_len,
                                                                int32_t key_bits,
                                                                const uint8_t* key_blob);

/* quvelora_dynamic_ecb_decrypt_pkcs7 decrypts `in_len` bytes from `in` in ECB
 * mode and removes the PKCS#7 padding. `*out_len` must have room for
 * `in_len` bytes, padding included; on STATUS_OK it is `in_len` - p, where p
 * is the last decrypted byte, and exactly that many bytes of `out` were
 * written (the padding is not).
 *
 * Checks, in this order:
 *   ERR_NULL_POINTER         `in`, `out`, `out_len` or `key_blob` is null.
 *   ERR_INVALID_LENGTH       `in_len` < 0.
 *   ERR_LENGTH_NOT_MULTIPLE  `in_len` is not a multiple of 16.
 *   ERR_OUTPUT_TOO_SMALL     `in_len` is greater than `*out_len`.
 *   (then `*out_len` is set to `in_len`)
 *   ERR_KEY_BITS             `key_bits` is not 128, 192 or 256.
 *   ERR_BAD_PADDING          `in_len` is 0, or p is 0, greater than 16 or
 *                            greater than `in_len`.
 * After ERR_KEY_BITS and ERR_BAD_PADDING `*out_len` holds `in_len`; no
 * failure writes to `out`, because the padding is checked before anything
 * is decrypted into it.
 *
 * Only the count byte p is checked: the p - 1 bytes before it are not
 * compared with p, so data padded by peers that fill with other bytes still
 * decrypts. ERR_BAD_PADDING is what a wrong key or blob usually gives, but
 * one time in 16 or so garbage passes the check: without a MAC this function
 * cannot tell a wrong key from the right one. */
QUVELORA_DYNAMIC_API int32_t quvelora_dynamic_ecb_decrypt_pkcs7(const uint8_t* in, int32_t in_len,
                                                                uint8_t* out, int32_t* out_len,
                                                                int32_t key_bits,
                                                                const uint8_t* key_blob);

/* quvelora_dynamic_cbc_encrypt_pkcs7 is quvelora_dynamic_ecb_encrypt_pkcs7 in
 * CBC mode with the 16-byte `iv`, which is only read. Padding is always
 * added, so a stream split over several calls must go through
 * quvelora_dynamic_cbc_encrypt for all but the last piece (whole blocks,
 * each call's `iv` the last ciphertext block of the one before).
 *
 * Checks, in this order:
 *   ERR_NULL_POINTER      `in`, `out`, `out_len`, `key_blob` or `iv` is
 *                         null, even when `in_len` is 0.
 *   ERR_INVALID_LENGTH    `in_len` < 0.
 *   ERR_KEY_BITS          `key_bits` is not 128, 192 or 256.
 *   ERR_OUTPUT_TOO_SMALL  (`in_len` / 16 + 1) * 16 is greater than
 *                         `*out_len` (also when it would not fit in 32 bits).
 * Each leaves `out` and `*out_len` untouched. On STATUS_OK, `*out_len` is the
 * output length and exactly that many bytes of `out` were written. */
QUVELORA_DYNAMIC_API int32_t quvelora_dynamic_cbc_encrypt_pkcs7(const uint8_t* in, int32_t in_len,
                                                                uint8_t* out, int32_t* out_len,
                                                                int32_t key_bits,
                                                                const uint8_t* key_blob,
                                                                const uint8_t* iv);

/* quvelora_dynamic_cbc_decrypt_pkcs7 decrypts `in_len` bytes from `in` in CBC
 * mode with the 16-byte `iv` (only read) and removes the PKCS#7 padding,
 * with the output rules of quvelora_dynamic_ecb_decrypt_pkcs7.
 *
 * Checks, in this order:
 *   ERR_NULL_POINTER         `in`, `out`, `out_len`, `key_blob` or `iv` is
 *                            null, even when `in_len` is 0.
 *   ERR_INVALID_LENGTH       `in_len` < 0.
 *   ERR_LENGTH_NOT_MULTIPLE  `in_len` is not a multiple of 16.
 *   ERR_OUTPUT_TOO_SMALL     `in_len` is greater than `*out_len`.
 *   (then `*out_len` is set to `in_len`)
 *   ERR_KEY_BITS             `key_bits` is not 128, 192 or 256.
 *   ERR_BAD_PADDING          `in_len` is 0, or the last decrypted byte p is
 *                            0, greater than 16 or greater than `in_len`.
 * After ERR_KEY_BITS and ERR_BAD_PADDING `*out_len` holds `in_len`; no
 * failure writes to `out`. The p - 1 bytes before the count byte are not
 * compared.
 *
 * Warning: whether a ciphertext has good padding is exactly what a padding
 * oracle attack needs. A service that decrypts data from others with this
 * function and lets them see ERR_BAD_PADDING (or how long it took) lets
 * them decrypt that data block by block, and CBC alone does not detect
 * tampering. Callers who decrypt untrusted data must authenticate it first,
 * for example with an HMAC over `iv` and ciphertext checked before this
 * call. */
QUVELORA_DYNAMIC_API int32_t quvelora_dynamic_cbc_decrypt_pkcs7(const uint8_t* in, int32_t in_len,
                                                                uint8_t* out, int32_t* out_len,
                                                                int32_t key_bits,
                                                                const uint8_t* key_blob,
                                                                const uint8_t* iv);

#ifdef __cplusplus
}
#endif

#endif /* QUVELORA_DYNAMIC_H */
