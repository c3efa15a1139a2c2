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
    ERR_INVALID_LENGTH = 0x10001004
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

#ifdef __cplusplus
}
#endif

#endif /* QUVELORA_DYNAMIC_H */
