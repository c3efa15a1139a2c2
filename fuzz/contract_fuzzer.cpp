// Drives the eight exported functions with arbitrary arguments and checks
// every status and `*out_len` against a small model of the calling contract.
//
// Every buffer is a heap allocation of exactly the size the contract lets the
// library touch, so AddressSanitizer reports any access past it: the input
// has `in_len` bytes (none at all when `in_len` is negative or larger than
// the fuzzer backs), the output has room for what a successful call may
// write, a key blob for a refused key size has no bytes, and the IV has 16.
// Lengths and capacities the buffers cannot back are only ever passed when
// the model says the call must fail before it reads or writes anything.
//
// Input layout, read front to back (see fuzz_input.h):
//   u8 function, u8 pointer flags, u8 length mode + i32, u8 key-size mode +
//   i32, u8 capacity mode + i32, u8 slack, 16 IV bytes, then blob and data.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "quvelora/blob_layout.h"
#include "support/export_table.h"

namespace {

using exported_function = qvtest::export_entry;

// The largest input and output the fuzzer backs with real memory.
constexpr std::int64_t kMaxBacked = 1024;

constexpr std::int32_t kSpecialLengths[] = {
    -1,
    -15,
    -16,
    -17,
    std::numeric_limits<std::int32_t>::min(),
    std::numeric_limits<std::int32_t>::min() + 1,
    std::numeric_limits<std::int32_t>::min() + 16,
    std::numeric_limits<std::int32_t>::max(),
    std::numeric_limits<std::int32_t>::max() - 1,
    std::numeric_limits<std::int32_t>::max() - 14,
    std::numeric_limits<std::int32_t>::max() - 15,
    std::numeric_limits<std::int32_t>::max() - 16,
    0x7FFFFFF0,
    0x40000000,
    0x10000,
    kMaxBacked + 16,
};

constexpr std::int32_t kSpecialKeyBits[] = {
    0,
    1,
    127,
    129,
    160,
    191,
    193,
    255,
    257,
    384,
    512,
    -128,
    128 + (1 << 16),
    256 - (1 << 30),
    std::numeric_limits<std::int32_t>::min(),
    std::numeric_limits<std::int32_t>::max(),
};

// A heap buffer of exactly `n` bytes (possibly none) that AddressSanitizer
// watches at both ends.
struct exact_buffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;

    explicit exact_buffer(std::size_t n) : bytes(new std::uint8_t[n]), size(n) {}
    std::uint8_t* data() { return bytes.get(); }
    std::vector<std::uint8_t> copy() const {
        return std::vector<std::uint8_t>(bytes.get(), bytes.get() + size);
    }
};

struct call_args {
    const exported_function* fn;
    bool in_null, out_null, out_len_null, blob_null, iv_null, in_place;
    std::int32_t in_len, key_bits, capacity;
};

struct outcome {
    std::int32_t status;
    std::int64_t out_len;  // what *out_len must hold afterwards
    std::int64_t written;  // bytes of `out` a successful call writes
};

[[noreturn]] void fail(const call_args& a, const char* what, std::int64_t got, std::int64_t want) {
    std::fprintf(stderr,
                 "contract violation in %s: %s: got %" PRId64 " (0x%" PRIx64 "), want %" PRId64
                 " (0x%" PRIx64
                 ")\n  in_len=%d capacity=%d key_bits=%d in_place=%d nulls: in=%d out=%d "
                 "out_len=%d blob=%d iv=%d\n",
                 a.fn->name, what, got, got, want, want, a.in_len, a.capacity, a.key_bits,
                 a.in_place, a.in_null, a.out_null, a.out_len_null, a.blob_null, a.iv_null);
    std::abort();
}

// The contract: checks in order, the output length in 64 bits, and which
// failures have already stored a length. `last_plain` is the last byte the
// plain decryption of the input gives (PKCS#7 decryption only).
outcome model(const call_args& a, int last_plain) {
    const exported_function& fn = *a.fn;
    const outcome untouched{-1, a.capacity, 0};
    auto failure = [&](std::int32_t status, std::int64_t out_len = -1) {
        outcome o = untouched;
        o.status = status;
        if (out_len >= 0) o.out_len = out_len;
        return o;
    };
    if (a.in_null || a.out_null || a.out_len_null || a.blob_null || (fn.cbc && a.iv_null))
        return failure(ERR_NULL_POINTER);
    if (a.in_len < 0) return failure(ERR_INVALID_LENGTH);
    const std::int64_t n = a.in_len;
    if (fn.encrypting) {
        if (quvelora::layout::rounds_for(a.key_bits) == 0) return failure(ERR_KEY_BITS);
        const std::int64_t produced = fn.pkcs7 ? (n / 16 + 1) * 16 : (n + 15) / 16 * 16;
        if (produced > a.capacity) return failure(ERR_OUTPUT_TOO_SMALL);
        return {STATUS_OK, produced, produced};
    }
    if (n % 16 != 0) return failure(ERR_LENGTH_NOT_MULTIPLE);
    if (n > a.capacity) return failure(ERR_OUTPUT_TOO_SMALL);
    if (quvelora::layout::rounds_for(a.key_bits) == 0) return failure(ERR_KEY_BITS, n);
    if (!fn.pkcs7) return {STATUS_OK, n, n};
    const int p = last_plain;
    if (n == 0 || p == 0 || p > 16 || p > n) return failure(ERR_BAD_PADDING, n);
    return {STATUS_OK, n - p, n - p};
}

// last_plain_byte decrypts the input with the plain function of the same mode
// (itself checked to succeed) and returns its last byte; -1 for no input.
int last_plain_byte(const call_args& a, const exact_buffer& in, const std::uint8_t* blob,
                    const std::uint8_t* iv) {
    if (a.in_len <= 0 || a.in_len > kMaxBacked || a.in_len % 16 != 0) return -1;
    if (quvelora::layout::rounds_for(a.key_bits) == 0 || blob == nullptr ||
        (a.fn->cbc && iv == nullptr))
        return -1;
    const exported_function& plain = qvtest::kExportTable[a.fn->cbc ? 3 : 1];
    exact_buffer out(static_cast<std::size_t>(a.in_len));
    std::int32_t out_len = a.in_len;
    const std::int32_t status =
        plain.call(in.bytes.get(), a.in_len, out.data(), &out_len, a.key_bits, blob, iv);
    if (status != STATUS_OK || out_len != a.in_len) fail(a, "plain decryption", status, 0);
    return out.data()[a.in_len - 1];
}

std::int32_t pick_length(qvfuzz::fuzz_input& input) {
    const std::uint8_t mode = input.u8();
    const std::int32_t raw = input.i32();
    switch (mode % 4) {
        case 0:
        case 1:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw) % (kMaxBacked + 1));
        case 2:
            return raw;
        default:
            return kSpecialLengths[static_cast<std::uint32_t>(raw) %
                                   (sizeof kSpecialLengths / sizeof kSpecialLengths[0])];
    }
}

std::int32_t pick_key_bits(qvfuzz::fuzz_input& input) {
    const std::uint8_t mode = input.u8();
    const std::int32_t raw = input.i32();
    if (mode < 0xC0) return 128 + 64 * (mode % 3);
    if (mode < 0xE0)
        return kSpecialKeyBits[static_cast<std::uint32_t>(raw) %
                               (sizeof kSpecialKeyBits / sizeof kSpecialKeyBits[0])];
    return raw;
}

// pick_capacity centres most capacities on the length a successful call
// needs, so that both sides of the boundary are hit often.
std::int32_t pick_capacity(qvfuzz::fuzz_input& input, const call_args& a) {
    const std::uint8_t mode = input.u8();
    const std::int32_t raw = input.i32();
    const std::int64_t n = a.in_len < 0 ? 0 : a.in_len;
    const std::int64_t need = a.fn->encrypting ? (n / 16 + 1) * 16 : n;
    const std::int64_t delta = static_cast<std::uint32_t>(raw) % 33;
    std::int64_t cap;
    switch (mode % 4) {
        case 0:
            cap = need;
            break;
        case 1:
            cap = need - delta;
            break;
        case 2:
            cap = need + delta;
            break;
        default:
            return raw;
    }
    if (cap > std::numeric_limits<std::int32_t>::max())
        cap = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(cap);
}

void check_equal(const call_args& a, const char* what, const std::uint8_t* got,
                 const std::uint8_t* want, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) fail(a, what, static_cast<std::int64_t>(i), -1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qvfuzz::fuzz_input input(data, size);
    call_args a{};
    a.fn = &qvtest::kExportTable[input.u8() % 8];
    const std::uint8_t flags = input.u8();
    // Half the inputs keep every pointer, so that the later checks are reached.
    if (flags & 0x80) {
        a.in_null = flags & 0x01;
        a.out_null = flags & 0x02;
        a.out_len_null = flags & 0x04;
        a.blob_null = flags & 0x08;
        a.iv_null = flags & 0x10;
    }
    a.in_place = flags & 0x20;
    a.in_len = pick_length(input);
    a.key_bits = pick_key_bits(input);
    a.capacity = pick_capacity(input, a);
    const std::size_t slack = input.u8() % 33;
    const std::vector<std::uint8_t> iv_bytes = input.bytes(16);

    const int rounds = quvelora::layout::rounds_for(a.key_bits);
    exact_buffer blob(rounds == 0 ? 0 : quvelora::layout::blob_bytes(rounds));
    if (blob.size != 0) std::memcpy(blob.data(), input.bytes(blob.size).data(), blob.size);
    exact_buffer iv(16);
    std::memcpy(iv.data(), iv_bytes.data(), 16);

    const bool backed = a.in_len >= 0 && a.in_len <= kMaxBacked;
    exact_buffer in(backed ? static_cast<std::size_t>(a.in_len) : 0);
    if (in.size != 0) std::memcpy(in.data(), input.bytes(in.size).data(), in.size);

    const std::uint8_t* blob_ptr = a.blob_null ? nullptr : blob.data();
    const std::uint8_t* iv_ptr = a.iv_null ? nullptr : iv.data();
    int last_plain =
        a.fn->pkcs7 && !a.fn->encrypting ? last_plain_byte(a, in, blob_ptr, iv_ptr) : -1;

    outcome want = model(a, last_plain);
    if (want.status == STATUS_OK && !backed) {
        // The input is longer than the fuzzer backs: shrink the capacity
        // until the call must refuse it without reading anything.
        const std::int64_t need = a.fn->encrypting ? want.written : a.in_len;
        a.capacity = static_cast<std::int32_t>(need - 1);
        want = model(a, last_plain);
        if (want.status != ERR_OUTPUT_TOO_SMALL) fail(a, "harness", want.status, 0);
    }

    // A successful call may write `written` bytes; `slack` more behind them
    // show whether it wrote anything it did not report. A failing call gets
    // a buffer it must not touch at all.
    std::size_t out_room =
        want.status == STATUS_OK ? static_cast<std::size_t>(want.written) + slack : slack;
    if (a.in_place) {
        if (out_room < in.size) out_room = in.size;
    } else if (a.capacity >= 0 && static_cast<std::size_t>(a.capacity) < out_room) {
        out_room = static_cast<std::size_t>(a.capacity);
    }
    if (want.status == STATUS_OK && out_room < static_cast<std::size_t>(want.written))
        fail(a, "harness", static_cast<std::int64_t>(out_room), want.written);
    exact_buffer out(out_room);
    if (a.in_place) {
        std::memcpy(out.data(), in.data(), in.size);
        std::memset(out.data() + in.size, 0xA5, out.size - in.size);
    } else {
        std::memset(out.data(), 0x5A, out.size);
    }
    const std::vector<std::uint8_t> out_before = out.copy();
    const std::vector<std::uint8_t> in_before = in.copy();
    const std::vector<std::uint8_t> blob_before = blob.copy();

    std::int32_t out_len = a.capacity;
    const std::uint8_t* in_ptr = a.in_null ? nullptr : (a.in_place ? out.data() : in.data());
    std::uint8_t* out_ptr = a.out_null ? nullptr : out.data();
    const std::int32_t status =
        a.fn->call(in_ptr, a.in_len, out_ptr, a.out_len_null ? nullptr : &out_len, a.key_bits,
                   blob_ptr, iv_ptr);

    if (status != want.status) fail(a, "status", status, want.status);
    if (!a.out_len_null && out_len != want.out_len) fail(a, "*out_len", out_len, want.out_len);
    const std::size_t written = status == STATUS_OK ? static_cast<std::size_t>(want.written) : 0;
    check_equal(a, "byte of out past what was produced", out.data() + written,
                out_before.data() + written, out.size - written);
    check_equal(a, "byte of in", in.data(), in_before.data(), in.size);
    check_equal(a, "byte of key_blob", blob.data(), blob_before.data(), blob.size);
    check_equal(a, "byte of iv", iv.data(), iv_bytes.data(), 16);

    // A successful call between separate buffers must give the same bytes
    // in place.
    if (status == STATUS_OK && !a.in_place) {
        exact_buffer same(in.size > written ? in.size : written);
        std::memcpy(same.data(), in.data(), in.size);
        std::int32_t same_len = a.capacity;
        const std::int32_t again =
            a.fn->call(same.data(), a.in_len, same.data(), &same_len, a.key_bits, blob_ptr, iv_ptr);
        if (again != STATUS_OK) fail(a, "in-place status", again, STATUS_OK);
        if (same_len != out_len) fail(a, "in-place *out_len", same_len, out_len);
        check_equal(a, "in-place output byte", same.data(), out.data(), written);
    }
    return 0;
}
