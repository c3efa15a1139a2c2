/* A consumer as a developer with MSVC-style tools writes one: C against the
 * public header alone, linked by lld-link with quvelora_dynamic.lib, without
 * a C runtime (its own entry point, kernel32 through an import library).
 *
 *   consumer KEY_BITS ENCRYPT_BLOB DECRYPT_BLOB IV_HEX PLAIN_HEX
 *
 * Runs each of the eight functions once, every decryption on the output of
 * the matching encryption, and prints one line per function: its name and
 * the output in hex, or its name and the status when the call fails. Exits
 * 0 when every call succeeded, 1 when one failed, 2 on bad arguments. */
#include <quvelora_dynamic.h>
#include <stddef.h>
#include <stdint.h>

/* The kernel32 functions are declared by hand because no Windows header is included, so each
   prototype must keep matching the real one in its calling convention and argument widths. */
#define KERNEL32 __declspec(dllimport)
typedef void* handle;
KERNEL32 int __stdcall CloseHandle(handle h);
KERNEL32 handle __stdcall CreateFileA(const char* name, uint32_t access, uint32_t share,
                                      void* security, uint32_t disposition, uint32_t flags,
                                      handle template_file);
/* The noreturn mark carries over to fail_usage, which lets callers go on after a failed check
   without a return of their own. */
KERNEL32 __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);
KERNEL32 char* __stdcall GetCommandLineA(void);
KERNEL32 handle __stdcall GetStdHandle(uint32_t which);
KERNEL32 int __stdcall ReadFile(handle h, void* buffer, uint32_t size, uint32_t* read,
                                void* overlapped);
KERNEL32 int __stdcall WriteFile(handle h, const void* buffer, uint32_t size, uint32_t* written,
                                 void* overlapped);

#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 1u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define STD_OUTPUT_HANDLE ((uint32_t)-11)
#define STD_ERROR_HANDLE ((uint32_t)-12)
/* CreateFileA reports failure with this all-ones value and not with null, so read_blob has to
   compare against it. */
#define INVALID_HANDLE ((handle)(intptr_t)-1)

#define MAX_ARGS 8
#define MAX_BLOB 244
#define MAX_PLAIN 256
/* PKCS#7 adds a whole block to input that already fills its last one, so 256 plain bytes can
   become 272 of output. */
#define MAX_OUT (MAX_PLAIN + 16)

/* Without a C runtime the program brings the two memory functions the
 * compiler may call for copies and initializers. */
void* memcpy(void* dest, const void* src, size_t n);
void* memset(void* dest, int c, size_t n);
void* memcpy(void* dest, const void* src, size_t n) {
    uint8_t* d = (uint8_t*)dest;
    const uint8_t* s = (const uint8_t*)src;
    while (n-- > 0) *d++ = *s++;
    return dest;
}
void* memset(void* dest, int c, size_t n) {
    uint8_t* d = (uint8_t*)dest;
    while (n-- > 0) *d++ = (uint8_t)c;
    return dest;
}

static size_t length(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

static void write_text(uint32_t which, const char* s) {
    uint32_t written = 0;
    WriteFile(GetStdHandle(which), s, (uint32_t)length(s), &written, NULL);
}

static __declspec(noreturn) void fail_usage(const char* why) {
    write_text(STD_ERROR_HANDLE, "consumer: ");
    write_text(STD_ERROR_HANDLE, why);
    write_text(STD_ERROR_HANDLE, "\n");
    ExitProcess(2);
}

/* The writes go through a volatile pointer, since a compiler may drop plain stores to a buffer
   that is not read again. */
static void wipe(uint8_t* p, size_t n) {
    volatile uint8_t* v = p;
    while (n-- > 0) *v++ = 0;
}

/* Splits the command line in place: words separated by blanks, a word in
 * double quotes may hold blanks. */
static int split(char* line, char* argv[MAX_ARGS]) {
    int argc = 0;
    while (*line != '\0') {
        while (*line == ' ' || *line == '\t') ++line;
        if (*line == '\0') break;
        /* The bound is checked before either branch stores a word, so a ninth word ends the
           program instead of writing past argv. */
        if (argc == MAX_ARGS) fail_usage("too many arguments");
        if (*line == '"') {
            /* The word starts after the opening quote and ends at the next one, with no backslash
               escapes. An empty pair of quotes gives an empty word, which is how an empty
               PLAIN_HEX can be passed. */
            argv[argc++] = ++line;
            while (*line != '\0' && *line != '"') ++line;
        } else {
            argv[argc++] = line;
            while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
        }
        /* The closing quote or blank becomes the word's terminator. At the end of the line nothing
           is stepped over, so the outer loop still sees the final NUL. */
        if (*line != '\0') *line++ = '\0';
    }
    return argc;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Returns the number of bytes decoded; an empty string gives 0. Any bad input ends the program
   with `what` as the message. */
static int32_t parse_hex(const char* s, uint8_t* out, size_t capacity, const char* what) {
    size_t n = length(s);
    size_t i;
    /* Checked before the loop, so the writes below stay within capacity. */
    if (n % 2 != 0 || n / 2 > capacity) fail_usage(what);
    for (i = 0; i < n / 2; ++i) {
        int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) fail_usage(what);
        /* The first digit is the high half: "a5" gives 10 and 5, and 10 << 4 | 5 is 0xa5. */
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return (int32_t)(n / 2);
}

static size_t read_blob(const char* path, uint8_t blob[MAX_BLOB + 1]) {
    uint32_t got = 0;
    handle h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE) fail_usage("cannot open a key blob");
    /* Asking for one byte more than the largest blob shows up a file that is too long: it yields
       245, which the caller's size check refuses. A failed read counts as 0 bytes and is refused
       the same way. */
    if (!ReadFile(h, blob, MAX_BLOB + 1, &got, NULL)) got = 0;
    CloseHandle(h);
    return got;
}

/* Prints "NAME HEX" or, after a failed call, "NAME status 0xSSSSSSSS". */
static int report(const char* name, int32_t status, const uint8_t* out, int32_t out_len) {
    static const char digits[] = "0123456789abcdef";
    /* The longest name has 17 characters, so a full line takes 17 + 1 + 544 hex digits, a newline
       and a NUL, 564 of the 584 bytes. This holds only while out_len is at most MAX_OUT. */
    char line[40 + 2 * MAX_OUT];
    size_t n = 0, k;
    int32_t i;
    for (k = 0; name[k] != '\0'; ++k) line[n++] = name[k];
    line[n++] = ' ';
    if (status == STATUS_OK) {
        for (i = 0; i < out_len; ++i) {
            line[n++] = digits[out[i] >> 4];
            line[n++] = digits[out[i] & 15];
        }
    } else {
        const char* label = "status 0x";
        /* Made unsigned so that the shifts below are well defined for a negative status; -1 prints
           as ffffffff. */
        uint32_t s = (uint32_t)status;
        int shift;
        for (k = 0; label[k] != '\0'; ++k) line[n++] = label[k];
        for (shift = 28; shift >= 0; shift -= 4) line[n++] = digits[(s >> shift) & 15];
    }
    line[n++] = '\n';
    line[n] = '\0';
    write_text(STD_OUTPUT_HANDLE, line);
    return status == STATUS_OK ? 0 : 1;
}

typedef int32_t (*ecb_fn)(const uint8_t*, int32_t, uint8_t*, int32_t*, int32_t, const uint8_t*);
typedef int32_t (*cbc_fn)(const uint8_t*, int32_t, uint8_t*, int32_t*, int32_t, const uint8_t*,
                          const uint8_t*);

/* One encrypting function and the decrypting one that undoes it; `iv` is
 * null for ECB. */
struct pair {
    const char* encrypt_name;
    const char* decrypt_name;
    /* Each row of the table sets either the ECB pointers or the CBC pointers and leaves the others
       null; run picks the call by testing for null. */
    ecb_fn ecb_encrypt, ecb_decrypt;
    cbc_fn cbc_encrypt, cbc_decrypt;
};

/* The inputs shared by all four pairs. It only borrows its pointers: they refer to buffers in
   consumer_start's frame, which stays live until the process exits. */
struct job {
    int32_t bits;
    const uint8_t* encrypt_blob;
    const uint8_t* decrypt_blob;
    const uint8_t* iv;
    const uint8_t* plain;
    int32_t plain_len;
};

static int run(const struct pair* p, const struct job* j) {
    uint8_t cipher[MAX_OUT], plain[MAX_OUT];
    /* Each length goes in as the buffer's capacity and comes back as the number of bytes written,
       so it must be set afresh for each call. */
    int32_t cipher_len = MAX_OUT, plain_len = MAX_OUT;
    int32_t status;
    int failed;
    if (p->ecb_encrypt != NULL)
        status =
            p->ecb_encrypt(j->plain, j->plain_len, cipher, &cipher_len, j->bits, j->encrypt_blob);
    else
        status = p->cbc_encrypt(j->plain, j->plain_len, cipher, &cipher_len, j->bits,
                                j->encrypt_blob, j->iv);
    failed = report(p->encrypt_name, status, cipher, cipher_len);
    /* Without a ciphertext there is nothing to decrypt, so a failed encryption leaves only its own
       line for the pair. */
    if (status != STATUS_OK) return 1;
    if (p->ecb_decrypt != NULL)
        status = p->ecb_decrypt(cipher, cipher_len, plain, &plain_len, j->bits, j->decrypt_blob);
    else
        status =
            p->cbc_decrypt(cipher, cipher_len, plain, &plain_len, j->bits, j->decrypt_blob, j->iv);
    failed |= report(p->decrypt_name, status, plain, plain_len);
    wipe(plain, sizeof plain);
    return failed;
}

/* The entry point has no runtime beneath it to supply arguments or to return to, so it splits the
   command line itself and must leave through ExitProcess. The arguments are checked in order, and
   the first bad one ends the program before any library call. */
void consumer_start(void) {
    char* argv[MAX_ARGS];
    int argc = split(GetCommandLineA(), argv);
    uint8_t encrypt_blob[MAX_BLOB + 1], decrypt_blob[MAX_BLOB + 1], iv[16], plain[MAX_PLAIN];
    struct job j;
    int failed = 0;
    size_t i, blob_len;
    const struct pair pairs[] = {
        {"ecb_encrypt", "ecb_decrypt", quvelora_dynamic_ecb_encrypt, quvelora_dynamic_ecb_decrypt,
         NULL, NULL},
        {"cbc_encrypt", "cbc_decrypt", NULL, NULL, quvelora_dynamic_cbc_encrypt,
         quvelora_dynamic_cbc_decrypt},
        {"ecb_encrypt_pkcs7", "ecb_decrypt_pkcs7", quvelora_dynamic_ecb_encrypt_pkcs7,
         quvelora_dynamic_ecb_decrypt_pkcs7, NULL, NULL},
        {"cbc_encrypt_pkcs7", "cbc_decrypt_pkcs7", NULL, NULL, quvelora_dynamic_cbc_encrypt_pkcs7,
         quvelora_dynamic_cbc_decrypt_pkcs7},
    };

    /* Six words: the program's own name and the five arguments. */
    if (argc != 6)
        fail_usage("usage: consumer KEY_BITS ENCRYPT_BLOB DECRYPT_BLOB IV_HEX PLAIN_HEX");
    j.bits = 0;
    for (i = 0; argv[1][i] != '\0'; ++i) {
        /* A fifth character is refused, which keeps the number at 9999 or less and the sum below
           from overflowing. */
        if (argv[1][i] < '0' || argv[1][i] > '9' || i > 3) fail_usage("bad KEY_BITS");
        j.bits = j.bits * 10 + (argv[1][i] - '0');
    }
    blob_len = read_blob(argv[2], encrypt_blob);
    /* The expected size follows from the key size: 128 bits give 4 + 16 * (4 + 7) = 180 bytes, 192
       give 212, and 256 give 244, which is MAX_BLOB. */
    if (blob_len != (size_t)(4 + 16 * (j.bits / 32 + 7))) fail_usage("wrong encrypting blob size");
    if (read_blob(argv[3], decrypt_blob) != blob_len) fail_usage("wrong decrypting blob size");
    if (parse_hex(argv[4], iv, sizeof iv, "bad IV_HEX") != 16) fail_usage("IV_HEX is not 16 bytes");
    j.plain_len = parse_hex(argv[5], plain, sizeof plain, "bad PLAIN_HEX");
    j.encrypt_blob = encrypt_blob;
    j.decrypt_blob = decrypt_blob;
    j.iv = iv;
    j.plain = plain;

    /* A failure is remembered but does not stop the loop, so the remaining pairs still run and
       print their lines. */
    for (i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) failed |= run(&pairs[i], &j);
    /* The blobs are wiped here because ExitProcess does not return. */
    wipe(encrypt_blob, sizeof encrypt_blob);
    wipe(decrypt_blob, sizeof decrypt_blob);
    ExitProcess(failed ? 1u : 0u);
}
