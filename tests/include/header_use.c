/* A consumer of the public header, compiled as C and as C++ in every
 * language standard the header supports (tests/include/CMakeLists.txt runs
 * the table). It uses each macro and type and checks their values at compile
 * time, with the static assertion each language has. The build passes:
 *   QV_EXPECT_MAJOR, QV_EXPECT_MINOR, QV_EXPECT_PATCH  the project's version
 *   QV_EXPECT_EMPTY_API  1 when QUVELORA_DYNAMIC_API should expand to nothing
 * and, to keep only the prefixed status names, QUVELORA_DYNAMIC_NO_SHORT_NAMES.
 */
#if defined(QUVELORA_DYNAMIC_NO_SHORT_NAMES)
/* What another header may define, as PostgreSQL's c.h does: with the short
 * names kept, the header's enum would not compile after these. */
#define STATUS_OK (0)
#define STATUS_ERROR (-1)
#define ERR_NULL_POINTER 1
#define ERR_KEY_BITS 2
#define ERR_OUTPUT_TOO_SMALL 3
#define ERR_LENGTH_NOT_MULTIPLE 4
#define ERR_INVALID_LENGTH 5
#define ERR_BAD_PADDING 6
#endif
#include <quvelora_dynamic.h>

#if defined(__cplusplus) && __cplusplus >= 201103L
#define QV_CHECK(name, cond) static_assert(cond, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QV_CHECK(name, cond) _Static_assert(cond, #name)
#else
#define QV_CHECK(name, cond) typedef char qv_check_##name[(cond) ? 1 : -1]
#endif

#define QV_STRING2(x) #x
#define QV_STRING(x) QV_STRING2(x)

#if QUVELORA_DYNAMIC_VERSION_MAJOR != QV_EXPECT_MAJOR || \
    QUVELORA_DYNAMIC_VERSION_MINOR != QV_EXPECT_MINOR || \
    QUVELORA_DYNAMIC_VERSION_PATCH != QV_EXPECT_PATCH
#error "the header's version is not the project's"
#endif
QV_CHECK(version_string, sizeof(QUVELORA_DYNAMIC_VERSION_STRING) ==
                             sizeof(QV_STRING(QV_EXPECT_MAJOR) "." QV_STRING(
                                 QV_EXPECT_MINOR) "." QV_STRING(QV_EXPECT_PATCH)));

/* "[]" when the mark is empty, "[__declspec(dllimport)]" or the visibility
 * attribute otherwise. */
QV_CHECK(api_mark, (sizeof(QV_STRING([QUVELORA_DYNAMIC_API])) == 3) == QV_EXPECT_EMPTY_API);

QV_CHECK(blob_128, QUVELORA_DYNAMIC_KEY_BLOB_BYTES(128) == 180);
QV_CHECK(blob_192, QUVELORA_DYNAMIC_KEY_BLOB_BYTES(192) == 212);
QV_CHECK(blob_256, QUVELORA_DYNAMIC_KEY_BLOB_BYTES(256) == 244);
QV_CHECK(blob_other, QUVELORA_DYNAMIC_KEY_BLOB_BYTES(64) == 0 &&
                         QUVELORA_DYNAMIC_KEY_BLOB_BYTES(160) == 0 &&
                         QUVELORA_DYNAMIC_KEY_BLOB_BYTES(0) == 0);

QV_CHECK(zero_fill_lengths, QUVELORA_DYNAMIC_ENCRYPT_OUT_LEN(0) == 0 &&
                                QUVELORA_DYNAMIC_ENCRYPT_OUT_LEN(1) == 16 &&
                                QUVELORA_DYNAMIC_ENCRYPT_OUT_LEN(16) == 16 &&
                                QUVELORA_DYNAMIC_ENCRYPT_OUT_LEN(17) == 32);
QV_CHECK(pkcs7_lengths, QUVELORA_DYNAMIC_ENCRYPT_PKCS7_OUT_LEN(0) == 16 &&
                            QUVELORA_DYNAMIC_ENCRYPT_PKCS7_OUT_LEN(15) == 16 &&
                            QUVELORA_DYNAMIC_ENCRYPT_PKCS7_OUT_LEN(16) == 32 &&
                            QUVELORA_DYNAMIC_ENCRYPT_PKCS7_OUT_LEN(31) == 32);
/* The largest input, INT32_MAX (spelt out: Clang's freestanding INT32_MAX
 * passes an empty macro argument, which C89 and C++98 do not have), gives a
 * length past INT32_MAX, not a wrapped one. */
QV_CHECK(zero_fill_no_wrap,
         QUVELORA_DYNAMIC_ENCRYPT_OUT_LEN(2147483647) == (int64_t)2147483647 + 1);
QV_CHECK(pkcs7_no_wrap,
         QUVELORA_DYNAMIC_ENCRYPT_PKCS7_OUT_LEN(2147483647) == (int64_t)2147483647 + 1);

/* The prefixed status names, with the values that callers store. */
QV_CHECK(status_values, QUVELORA_DYNAMIC_STATUS_OK == 0 &&
                            QUVELORA_DYNAMIC_ERR_NULL_POINTER == 0x10001000 &&
                            QUVELORA_DYNAMIC_ERR_KEY_BITS == 0x10001001 &&
                            QUVELORA_DYNAMIC_ERR_OUTPUT_TOO_SMALL == 0x10001002 &&
                            QUVELORA_DYNAMIC_ERR_LENGTH_NOT_MULTIPLE == 0x10001003 &&
                            QUVELORA_DYNAMIC_ERR_INVALID_LENGTH == 0x10001004 &&
                            QUVELORA_DYNAMIC_ERR_BAD_PADDING == 0x10001005);
#if !defined(QUVELORA_DYNAMIC_NO_SHORT_NAMES)
/* The short names, the same values. */
QV_CHECK(short_names, STATUS_OK == QUVELORA_DYNAMIC_STATUS_OK &&
                          ERR_NULL_POINTER == QUVELORA_DYNAMIC_ERR_NULL_POINTER &&
                          ERR_KEY_BITS == QUVELORA_DYNAMIC_ERR_KEY_BITS &&
                          ERR_OUTPUT_TOO_SMALL == QUVELORA_DYNAMIC_ERR_OUTPUT_TOO_SMALL &&
                          ERR_LENGTH_NOT_MULTIPLE == QUVELORA_DYNAMIC_ERR_LENGTH_NOT_MULTIPLE &&
                          ERR_INVALID_LENGTH == QUVELORA_DYNAMIC_ERR_INVALID_LENGTH &&
                          ERR_BAD_PADDING == QUVELORA_DYNAMIC_ERR_BAD_PADDING);
#else
/* The other header's macros are still its own. */
QV_CHECK(other_header_macros, STATUS_OK == 0 && ERR_BAD_PADDING == 6);
#endif

/* Each function converts to its typedef without a cast; a signature that
 * drifted from its typedef is a warning in C and an error in C++. */
int qv_use_header(void);
int qv_use_header(void) {
    quvelora_dynamic_ecb_fn ecb[4];
    quvelora_dynamic_cbc_fn cbc[4];
    uint8_t blob[QUVELORA_DYNAMIC_KEY_BLOB_BYTES(192)];
    ecb[0] = quvelora_dynamic_ecb_encrypt;
    ecb[1] = quvelora_dynamic_ecb_decrypt;
    ecb[2] = quvelora_dynamic_ecb_encrypt_pkcs7;
    ecb[3] = quvelora_dynamic_ecb_decrypt_pkcs7;
    cbc[0] = quvelora_dynamic_cbc_encrypt;
    cbc[1] = quvelora_dynamic_cbc_decrypt;
    cbc[2] = quvelora_dynamic_cbc_encrypt_pkcs7;
    cbc[3] = quvelora_dynamic_cbc_decrypt_pkcs7;
    blob[0] = 0;
    return (ecb[0] != ecb[1]) + (cbc[2] != cbc[3]) + blob[0] + (int)sizeof blob;
}
