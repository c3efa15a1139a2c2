// Heap behaviour, watched from inside the allocator: the library allocates
// nothing in any call, and the tools free no heap block that still holds a
// key, a seed or an encoding.
//
// In a plain build this binary replaces malloc and its relatives (the C++
// allocation functions end up in them too), so every allocation in the
// process, the shared library's included, goes through the counters below.
// Under a sanitizer, whose runtime owns malloc, the sanitizer's allocator
// hooks see the same events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/hex.h"
#include "keyblob/keyblob_command.h"
#include "provision/aes_reference.h"
#include "support/export_expectations.h"
#include "tablegen/generator.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test is nested because a preprocessor without __has_feature could not parse it in
// the same condition. Compilers that announce sanitizers through predefined macros are handled
// below.
#define QV_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZER_ALLOCATOR 1
#endif

#if QV_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace {

// Updated with relaxed order, since the count publishes no other data and only has to be exact.
std::atomic<long> g_allocations{0};

// While a watch is set, every block freed is searched for its patterns
// before it goes back to the allocator. The search allocates nothing.
constexpr int kMaxPatterns = 64;
// Fixed arrays of borrowed pointers let a search run inside free without allocating. `active` is
// set last, after the arrays are filled, and `hit` holds the index of a pattern that was found, or
// -1.
struct watch {
    const std::uint8_t* data[kMaxPatterns];
    std::size_t len[kMaxPatterns];
    int count = 0;
    std::atomic<bool> active{false};
    std::atomic<int> hit{-1};
};
watch g_watch;

// The acquire load pairs with the release store in scoped_watch, so a thread that sees the watch
// active also sees its patterns. A block shorter than a pattern is never compared with it; a
// 24-byte block is searched for an 8-byte pattern at offsets 0 to 16.
void inspect_freed(const void* p, std::size_t size) {
    if (p == nullptr || !g_watch.active.load(std::memory_order_acquire)) return;
    const auto* block = static_cast<const std::uint8_t*>(p);
    for (int i = 0; i < g_watch.count; ++i) {
        const std::size_t n = g_watch.len[i];
        for (std::size_t off = 0; off + n <= size; ++off) {
            if (std::memcmp(block + off, g_watch.data[i], n) == 0) {
                g_watch.hit.store(i);
                return;
            }
        }
    }
}

}  // namespace

// fresh clears a block while a watch is set. Free memory still holds what
// earlier code (the test included) left there, and a block that reuses it
// must not be blamed for bytes it never wrote.
void fresh(void* p, std::size_t size) {
    if (p != nullptr && g_watch.active.load(std::memory_order_acquire)) std::memset(p, 0, size);
}

#if QV_SANITIZER_ALLOCATOR
extern "C" void qv_malloc_hook(const volatile void* p, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    fresh(const_cast<void*>(p), size);
}
// The hook receives only the pointer, so the block's size has to be asked of the sanitizer's
// allocator.
extern "C" void qv_free_hook(const volatile void* p) {
    const void* block = const_cast<const void*>(p);
    inspect_freed(block, block ? __sanitizer_get_allocated_size(block) : 0);
}
// The variable exists for its initialiser, which installs the hooks during static initialisation,
// before main runs a test.
[[maybe_unused]] static const int kHooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(qv_malloc_hook, qv_free_hook);
#else
extern "C" {
// These are the entry points of glibc's own allocator. The replacements below must call them,
// because calling malloc or free by name would lead straight back here.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_malloc(n);
    // The usable size can exceed the request, and free searches all of it, so all of it is cleared
    // and not just the first `n` bytes.
    if (p != nullptr) fresh(p, malloc_usable_size(p));
    return p;
}
void* calloc(std::size_t n, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // The bytes asked for come back zeroed, so this path does not call fresh.
    return __libc_calloc(n, size);
}
void free(void* p) {
    // The search has to come before the release, after which the allocator may overwrite the block
    // or hand it out again.
    if (p != nullptr) inspect_freed(p, malloc_usable_size(p));
    __libc_free(p);
}
// With a watch active, glibc's realloc could move the block and release the old one internally,
// without passing through the free above. The slow path prevents that; it does not touch the
// counter itself because malloc counts for it.
void* realloc(void* p, std::size_t n) {
    if (p == nullptr || !g_watch.active.load(std::memory_order_acquire)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        return __libc_realloc(p, n);
    }
    // Moved by hand, so that the old block is inspected like any other.
    void* q = malloc(n);
    // The old block is left alone when the new one cannot be had, as callers of realloc expect.
    if (q == nullptr) return nullptr;
    const std::size_t old = malloc_usable_size(p);
    // Copies the smaller of the two sizes: a block with 24 usable bytes grown to 100 copies 24,
    // and one shrunk to 10 copies 10.
    std::memcpy(q, p, old < n ? old : n);
    free(p);
    return q;
}
void* memalign(std::size_t alignment, std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, n);
    if (p != nullptr) fresh(p, malloc_usable_size(p));
    return p;
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    // Counting and clearing happen in memalign, so adding them here would count the allocation
    // twice.
    return memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    void* p = memalign(alignment, n);
    // This interface reports failure through its return value, and `*out` keeps its old value in
    // that case.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace qvtest {
namespace {

// Only the difference between two readings is meaningful, since start-up code and the test
// framework add to the same counter.
long allocations() {
    return g_allocations.load(std::memory_order_relaxed);
}

// An allocation the optimiser cannot remove, to prove the counting works.
__attribute__((noinline)) void allocate_once() {
    void* p = std::malloc(24);
    // The empty assembly takes the pointer as input and claims to touch memory, so the compiler
    // must assume the block is used and cannot drop the malloc and free pair.
    __asm__ __volatile__("" : : "r"(p) : "memory");
    std::free(p);
}

TEST(Heap, AllocationsAreCounted) {
    const long before = allocations();
    allocate_once();
    delete new std::string(100, 'x');
    // allocate_once makes one allocation; the string adds its own object and a buffer for 100
    // characters, too many to be stored inline. The check is satisfied with two.
    EXPECT_GE(allocations() - before, 2);
}

// One call of `fn`; the buffers are made before the count starts.
struct call_case {
    // `in` is borrowed and must outlive the case. `in_len` is kept apart from the buffer's size so
    // that a case can pass a negative, zero or shortened length over the same bytes.
    std::string what;
    const bytes* in;
    bool null_in, null_iv, in_place;
    std::int32_t in_len, capacity, key_bits;
    std::int32_t status;
};

// bad_padding_input is ciphertext whose last plain byte is 0 or above 16.
bytes bad_padding_input(const export_entry& fn, const bytes& key, const bytes& iv,
                        std::mt19937_64& rng) {
    // Random ciphertext decrypts to a random last byte, and 16 of its 256 values, 1 to 16, are
    // rejected. About 15 of 16 attempts therefore succeed, and the loop seldom runs twice.
    for (;;) {
        bytes in = random_bytes(rng, 64);
        const bytes raw = fn.cbc
                              ? reference_cbc(direction::decrypt, key, iv, in, padding::zero_fill)
                              : reference_ecb(direction::decrypt, key, in, padding::zero_fill);
        if (raw.back() == 0 || raw.back() > 16) return in;
    }
}

TEST(Heap, NoCallOfAnyFunctionAllocates) {
    std::mt19937_64 rng(0xA110C);
    for (const export_entry& fn : kExportTable) {
        for (int key_bits : {128, 192, 256}) {
            const bytes key = random_bytes(rng, static_cast<std::size_t>(key_bits / 8));
            const bytes iv = random_bytes(rng, 16);
            const bytes blob = make_blob(build_encodings(), direction_of(fn), key);
            // 1123 bytes are 70 whole blocks and 3 bytes more, so encryption handles a partial
            // block at the end. The matching ciphertext is 71 blocks, 1136 bytes, which is why `n
            // - 1` is a bad length when decrypting.
            const bytes plain = random_bytes(rng, 16 * 70 + 3);
            const bytes good = fn.encrypting ? plain : ciphertext_for(fn, key, iv, plain);
            const bytes bad = bad_padding_input(fn, key, iv, rng);
            const auto n = static_cast<std::int32_t>(good.size());
            const std::int32_t room = n + 32;
            // Only the PKCS#7 decrypting functions look at padding. They refuse empty input, which
            // has no block to hold any, and the `bad` buffer; for the other functions the same
            // inputs succeed.
            const bool unpads = fn.pkcs7 && !fn.encrypting;
            std::vector<call_case> cases = {
                {"success", &good, false, false, false, n, room, key_bits, STATUS_OK},
                {"success in place", &good, false, false, true, n, room, key_bits, STATUS_OK},
                {"empty input", &good, false, false, false, 0, room, key_bits,
                 unpads ? ERR_BAD_PADDING : STATUS_OK},
                {"null input", &good, true, false, false, n, room, key_bits, ERR_NULL_POINTER},
                {"null iv", &good, false, true, false, n, room, key_bits,
                 fn.cbc ? ERR_NULL_POINTER : STATUS_OK},
                {"negative length", &good, false, false, false, -16, room, key_bits,
                 ERR_INVALID_LENGTH},
                {"key size", &good, false, false, false, n, room, 512, ERR_KEY_BITS},
                {"output too small", &good, false, false, false, n, 1, key_bits,
                 ERR_OUTPUT_TOO_SMALL},
                {"partial block", &good, false, false, false, n - 1, room, key_bits,
                 fn.encrypting ? STATUS_OK : ERR_LENGTH_NOT_MULTIPLE},
                {"bad padding", &bad, false, false, false, 64, room, key_bits,
                 unpads ? ERR_BAD_PADDING : STATUS_OK},
                {"bad padding in place", &bad, false, false, true, 64, room, key_bits,
                 unpads ? ERR_BAD_PADDING : STATUS_OK},
            };
            for (const call_case& c : cases) {
                SCOPED_TRACE(std::string(fn.name) + " AES-" + std::to_string(key_bits) + ": " +
                             c.what);
                // Like the trace text above it, this buffer allocates, so it has to be made before
                // the first reading of the counter.
                bytes out(static_cast<std::size_t>(room), 0);
                if (c.in_place) std::copy(c.in->begin(), c.in->end(), out.begin());
                const std::uint8_t* in_ptr =
                    c.null_in ? nullptr : (c.in_place ? out.data() : c.in->data());
                std::int32_t out_len = c.capacity;

                // Only the call itself may stand between the two readings. The checks come after
                // the second one because the test framework may allocate while it evaluates or
                // reports them.
                const long before = allocations();
                const std::int32_t status =
                    fn.call(in_ptr, c.in_len, out.data(), &out_len, c.key_bits, blob.data(),
                            c.null_iv ? nullptr : iv.data());
                const long made = allocations() - before;
                EXPECT_EQ(status, c.status);
                EXPECT_EQ(made, 0) << "the call allocated";
            }
        }
    }
}

// A watch over secrets the test holds itself; the patterns must outlive it.
class scoped_watch {
  public:
    // Patterns are stored and the old hit cleared before the release store switches the watch on.
    // There is one global watch, so two of these objects must not be alive at once.
    explicit scoped_watch(const std::vector<bytes>& patterns) {
        g_watch.count = 0;
        for (const bytes& p : patterns) {
            // Patterns beyond the limit of 64 are ignored without notice. The key blob test's
            // largest set is 34: 7 windows from the key, 15 from its text and 12 from four 16-byte
            // values.
            if (g_watch.count == kMaxPatterns) break;
            g_watch.data[g_watch.count] = p.data();
            g_watch.len[g_watch.count] = p.size();
            ++g_watch.count;
        }
        g_watch.hit.store(-1);
        g_watch.active.store(true, std::memory_order_release);
    }
    // Switching off here lets the test free its own copies of the secrets later without their
    // being searched.
    ~scoped_watch() { g_watch.active.store(false, std::memory_order_release); }
    int hit() const { return g_watch.hit.load(); }
};

// windows splits a secret into overlapping 8-byte pieces, so that a partial
// copy is caught as well as a whole one.
void add_windows(std::vector<bytes>& out, const std::uint8_t* data, std::size_t n) {
    // Windows start every 4 bytes, so a 32-byte key gives 7, at offsets 0 to 24. A leftover run of
    // 11 bytes contains at least one whole window wherever it starts. Secrets shorter than 8 bytes
    // give none.
    for (std::size_t i = 0; i + 8 <= n; i += 4) out.emplace_back(data + i, data + i + 8);
}

std::string temp_dir() {
    std::string dir = std::string(QUVELORA_TEST_TMPDIR) + "/heap-XXXXXX";
    std::string parent = QUVELORA_TEST_TMPDIR;
    ::mkdir(parent.c_str(), 0700);
    // mkdtemp writes the chosen name over the X characters in `dir` itself. The result of the
    // mkdir before it is not checked since the parent may exist already; if it is really absent,
    // this call fails and the caller gets an empty string.
    if (::mkdtemp(dir.data()) == nullptr) return {};
    return dir;
}

// The ASSERT macros return without a value on failure, so they need a function that returns void.
void write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// `exit_code` also decides what is checked afterwards: with 0 an owner-only blob must exist,
// otherwise there must be no output file.
struct keyblob_case {
    std::string what;
    std::string key_text;  // what the key file (or stdin) holds
    bool from_stdin;
    bool on_command_line;
    int exit_code;
};

TEST(Heap, TheKeyBlobToolFreesNoBlockHoldingTheKeyOrTheEncodings) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string key_hex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
    const bytes key = from_hex(key_hex);
    // The bad digit replaces characters 40 and 41, so the text keeps its 64 digits and only the
    // digits are wrong. The wrong length is 40 good digits, 20 bytes, which is not an AES key
    // size.
    const std::vector<keyblob_case> cases = {
        {"key file", key_hex + "\n", false, false, 0},
        {"standard input", key_hex + "\n", true, false, 0},
        {"key on the command line", "", false, true, 0},
        {"key file with a bad digit", key_hex.substr(0, 40) + "zz" + key_hex.substr(42), false,
         false, 2},
        {"key of a wrong length", key_hex.substr(0, 40), false, false, 2},
    };
    quvelora::aes::round_keys expanded;
    ASSERT_TRUE(quvelora::aes::expand_key(key.data(), key.size(), expanded));
    const auto& enc = build_encodings();

    for (const keyblob_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key_file = dir + "/key.hex";
        const std::string out = dir + "/out.blob";
        write_text(key_file, c.key_text);
        std::vector<std::string> args = {
            "--encodings", QUVELORA_KEY_ENCODINGS_FILE, "--direction", "decrypt", "--out", out};
        if (c.on_command_line) {
            args.insert(args.end(), {"--key", key_hex});
        } else {
            args.insert(args.end(), {"--key-file", c.from_stdin ? "-" : key_file});
        }
        if (c.from_stdin) {
            // The tool reads standard input within this process, so the stream is pointed at the
            // key file before the run.
            ASSERT_NE(std::freopen(key_file.c_str(), "rb", stdin), nullptr);
        }

        std::vector<bytes> patterns;
        add_windows(patterns, key.data(), key.size());
        // The key text, unless the test itself holds it in `args`.
        if (!c.on_command_line) {
            add_windows(patterns, reinterpret_cast<const std::uint8_t*>(key_hex.data()),
                        key_hex.size());
        }
        // Two round keys and two encodings are watched as samples of the values derived from or
        // combined with the key. Each is 16 bytes long and gives windows at 0, 4 and 8.
        add_windows(patterns, expanded.key[1], 16);
        add_windows(patterns, expanded.key[7], 16);
        add_windows(patterns, enc.decrypt.round_key[3], 16);
        add_windows(patterns, enc.decrypt.final_key[9], 16);

        // With the mask cleared, nothing strips permission bits from new files, so the 0600
        // checked below has to come from the tool and not from the environment.
        const mode_t old_umask = ::umask(0);
        int rc;
        int hit;
        {
            // The inner scope ends the watch before the checks run, and `hit` has to be copied out
            // while `w` still exists.
            scoped_watch w(patterns);
            rc = quvelora::keyblob::run_keyblob("quvelora-keyblob", args);
            hit = w.hit();
        }
        ::umask(old_umask);
        EXPECT_EQ(rc, c.exit_code);
        EXPECT_EQ(hit, -1) << "a freed block held secret pattern " << hit;
        struct stat st {};
        if (c.exit_code == 0) {
            ASSERT_EQ(::stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "the key blob is not owner-only";
            ::unlink(out.c_str());
        } else {
            // This relies on every successful case removing its blob, since all cases use the same
            // output path.
            EXPECT_NE(::stat(out.c_str(), &st), 0) << "a failed run left a file";
        }
        ::unlink(key_file.c_str());
    }
    ::rmdir(dir.c_str());
}

TEST(Heap, TheTableGeneratorFreesNoBlockHoldingTheSeed) {
    std::mt19937_64 rng(0x5EED5);
    const bytes seed = random_bytes(rng, quvelora::tablegen::kSeedBytes);
    std::vector<bytes> patterns;
    add_windows(patterns, seed.data(), seed.size());
    int hit;
    {
        scoped_watch w(patterns);
        auto tables = quvelora::tablegen::generate_tables(seed.data());
        ASSERT_NE(tables, nullptr);
        // The tables are released while the watch is still active, so the block that held them is
        // searched as well as the generator's temporary ones.
        tables.reset();
        hit = w.hit();
    }
    EXPECT_EQ(hit, -1) << "a freed block held the seed";
}

// The files that let anyone read round keys out of a blob are owner-only.
TEST(SecretFiles, TheBuildsSecretFilesAreOwnerOnly) {
    struct stat st {};
    ASSERT_EQ(::stat(QUVELORA_KEY_ENCODINGS_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << QUVELORA_KEY_ENCODINGS_FILE;
    // When a seed file is configured, its mode is not checked here. Otherwise the seed is expected
    // under the build directory, and both it and its directory are checked.
    if (std::string(QUVELORA_TABLE_SEED_FILE).empty()) {
        const std::string seed = std::string(QUVELORA_BINARY_DIR) + "/secrets/table-seed.hex";
        ASSERT_EQ(::stat(seed.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << seed;
        const std::string secrets = std::string(QUVELORA_BINARY_DIR) + "/secrets";
        ASSERT_EQ(::stat(secrets.c_str(), &st), 0);
        // The directory needs search permission for its owner, so only the group and other bits
        // are tested: 0700 passes, while 0750 leaves 0050 and fails.
        EXPECT_EQ(st.st_mode & 0077, 0u) << secrets;
    }
}

}  // namespace
}  // namespace qvtest
