/* A program of a library user: encrypts a message with AES-CBC and PKCS#7
 * through the installed library, decrypts it again and prints the
 * ciphertext as hex.
 *
 *   consumer ENCRYPT_BLOB DECRYPT_BLOB IV_HEX MESSAGE
 */
#include <quvelora_dynamic.h>
#include <stdio.h>
#include <string.h>

/* read_blob reads a key blob of 180, 212 or 244 bytes and returns its key
 * size in bits, or 0; a longer file is no blob. */
static int32_t read_blob(const char* path, uint8_t blob[245]) {
    FILE* f = fopen(path, "rb");
    size_t n = 0;
    if (f != NULL) {
        n = fread(blob, 1, 245, f);
        fclose(f);
    }
    return n == 180 ? 128 : n == 212 ? 192 : n == 244 ? 256 : 0;
}

int main(int argc, char** argv) {
    uint8_t enc_blob[245], dec_blob[245], iv[16], cipher[1024], plain[1024];
    int32_t cipher_len = sizeof cipher, plain_len = sizeof plain;
    int32_t bits, status;
    unsigned byte;
    int i;

    if (argc != 5 || strlen(argv[3]) != 32 || strlen(argv[4]) > 1000) {
        fprintf(stderr, "usage: consumer ENCRYPT_BLOB DECRYPT_BLOB IV_HEX MESSAGE\n");
        return 2;
    }
    for (i = 0; i < 16; ++i) {
        if (sscanf(argv[3] + 2 * i, "%2x", &byte) != 1) return 2;
        iv[i] = (uint8_t)byte;
    }
    bits = read_blob(argv[1], enc_blob);
    if (bits == 0 || read_blob(argv[2], dec_blob) != bits) {
        fprintf(stderr, "consumer: cannot read two key blobs of one key size\n");
        return 2;
    }

    status = quvelora_dynamic_cbc_encrypt_pkcs7((const uint8_t*)argv[4], (int32_t)strlen(argv[4]),
                                                cipher, &cipher_len, bits, enc_blob, iv);
    if (status != STATUS_OK) {
        fprintf(stderr, "consumer: encryption failed: 0x%08x\n", (unsigned)status);
        return 1;
    }
    status = quvelora_dynamic_cbc_decrypt_pkcs7(cipher, cipher_len, plain, &plain_len, bits,
                                                dec_blob, iv);
    memset(enc_blob, 0, sizeof enc_blob);
    memset(dec_blob, 0, sizeof dec_blob);
    if (status != STATUS_OK || plain_len != (int32_t)strlen(argv[4]) ||
        memcmp(plain, argv[4], (size_t)plain_len) != 0) {
        fprintf(stderr, "consumer: decryption did not give the message back\n");
        return 1;
    }
    for (i = 0; i < cipher_len; ++i) printf("%02x", cipher[i]);
    printf("\n");
    return 0;
}
