// The calling contract shared by every exported function: which check wins,
// what `*out_len` holds afterwards, and that a failing call writes nothing.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "support/export_expectations.h"

namespace {

using qvtest::bytes;
using qvtest::export_entry;

// An output byte still equal to this after a call counts as unwritten.
constexpr std::uint8_t kCanary = 0xC5;
// Differs from the default input length of 32, so an untouched `*out_len` can be told from one set
// to `in_len`. It also exceeds the 48 bytes that the longest default output takes.
constexpr std::int32_t kOutLenCanary = 1000;

// A call whose arguments a case may change before it is made. By default it
// is a valid call on two blocks with room to spare.
struct call {
    // Sixteen bytes, to match the default `key_bits` of 128; a case that changes `key_bits` leaves
    // the key and blob as they are.
    bytes key = bytes(16, 0x2B);
    bytes iv = bytes(16, 0x1F);
    bytes in = bytes(32, 0x42);
    bytes out = bytes(64, kCanary);
    bytes blob;
    // The pointers refer to this object's own members once the constructor has run, so a copy
    // would still point into the original. Cases therefore change a call by reference.
    const std::uint8_t* in_ptr = nullptr;
    std::uint8_t* out_ptr = nullptr;
    std::int32_t* out_len_ptr = nullptr;
    const std::uint8_t* blob_ptr = nullptr;
    const std::uint8_t* iv_ptr = nullptr;
    // Kept apart from `in.size()`, so that a case can claim a length the buffer does not have.
    // Such a call has to be refused before any input is read.
    std::int32_t in_len = 32;
    std::int32_t out_len = kOutLenCanary;
    std::int32_t key_bits = 128;
    bool pkcs7 = false;

    // The output length of encrypting the default input.
    std::int32_t encrypted_len() const { return pkcs7 ? 48 : 32; }

    // The blob is built in the body because it needs `key`, which its default initializer has
    // filled by then.
    explicit call(const export_entry& fn) : pkcs7(fn.pkcs7) {
        blob = qvtest::make_blob(qvtest::build_encodings(), direction_of(fn), key);
        in_ptr = in.data();
        out_ptr = out.data();
        out_len_ptr = &out_len;
        blob_ptr = blob.data();
        iv_ptr = iv.data();
    }
};

// What a failing call leaves in `*out_len`. Decryption stores `in_len` there before it looks at
// `key_bits`, so a bad key size leaves 32 where earlier failures leave the caller's value.
enum class out_len_after { untouched, in_len };

struct contract_case {
    const char* name;
    // Which functions the case is about.
    std::function<bool(const export_entry&)> applies;
    std::function<void(call&)> change;
    std::int32_t status;
    out_len_after out_len;
};

bool any(const export_entry&) {
    return true;
}
bool encrypting(const export_entry& fn) {
    return fn.encrypting;
}
bool decrypting(const export_entry& fn) {
    return !fn.encrypting;
}
bool cbc(const export_entry& fn) {
    return fn.cbc;
}

// Cases with several wrong arguments pin the order of the checks. Both directions test null
// pointers first, then a negative length. Encryption goes on to `key_bits` and then the output
// size; decryption goes on to the multiple of 16, the output size and `key_bits` last.
const contract_case kCases[] = {
    {"null in", any, [](call& c) { c.in_ptr = nullptr; }, ERR_NULL_POINTER,
     out_len_after::untouched},
    {"null out", any, [](call& c) { c.out_ptr = nullptr; }, ERR_NULL_POINTER,
     out_len_after::untouched},
    {"null out_len", any, [](call& c) { c.out_len_ptr = nullptr; }, ERR_NULL_POINTER,
     out_len_after::untouched},
    {"null key_blob", any, [](call& c) { c.blob_ptr = nullptr; }, ERR_NULL_POINTER,
     out_len_after::untouched},
    {"null iv", cbc, [](call& c) { c.iv_ptr = nullptr; }, ERR_NULL_POINTER,
     out_len_after::untouched},
    {"null iv with empty input", cbc,
     [](call& c) {
         c.iv_ptr = nullptr;
         // Having nothing to process does not excuse a null IV.
         c.in_len = 0;
     },
     ERR_NULL_POINTER, out_len_after::untouched},
    {"null in and everything else wrong too", any,
     [](call& c) {
         c.in_ptr = nullptr;
         c.in_len = -1;
         c.key_bits = 7;
         c.out_len = 0;
     },
     ERR_NULL_POINTER, out_len_after::untouched},
    {"in_len -1", any, [](call& c) { c.in_len = -1; }, ERR_INVALID_LENGTH,
     out_len_after::untouched},
    {"in_len INT32_MIN", any, [](call& c) { c.in_len = INT32_MIN; }, ERR_INVALID_LENGTH,
     out_len_after::untouched},
    {"negative in_len before bad key_bits and small out", any,
     [](call& c) {
         // A multiple of 16, so when decrypting only the sign can be what is refused.
         c.in_len = -16;
         c.key_bits = 0;
         c.out_len = 0;
     },
     ERR_INVALID_LENGTH, out_len_after::untouched},
    {"key_bits 0", encrypting, [](call& c) { c.key_bits = 0; }, ERR_KEY_BITS,
     out_len_after::untouched},
    {"key_bits 129", encrypting, [](call& c) { c.key_bits = 129; }, ERR_KEY_BITS,
     out_len_after::untouched},
    {"key_bits -128", encrypting, [](call& c) { c.key_bits = -128; }, ERR_KEY_BITS,
     out_len_after::untouched},
    {"key_bits 512", encrypting, [](call& c) { c.key_bits = 512; }, ERR_KEY_BITS,
     out_len_after::untouched},
    {"bad key_bits before small out", encrypting,
     [](call& c) {
         c.key_bits = 64;
         c.out_len = 0;
     },
     ERR_KEY_BITS, out_len_after::untouched},
    {"out one byte short", encrypting, [](call& c) { c.out_len = c.encrypted_len() - 1; },
     ERR_OUTPUT_TOO_SMALL, out_len_after::untouched},
    {"output past INT32_MAX", encrypting,
     [](call& c) {
         // This is 2147483633, one past a multiple of 16, so zero fill and PKCS#7 both round it up
         // to 2147483648. That is one more than `out_len` can hold; a length computed in 32 bits
         // would wrap negative and seem to fit.
         c.in_len = INT32_MAX - 14;
         c.out_len = INT32_MAX;
     },
     ERR_OUTPUT_TOO_SMALL, out_len_after::untouched},
    {"in_len INT32_MAX", encrypting,
     [](call& c) {
         c.in_len = INT32_MAX;
         c.out_len = INT32_MAX;
     },
     ERR_OUTPUT_TOO_SMALL, out_len_after::untouched},
    {"in_len 17", decrypting, [](call& c) { c.in_len = 17; }, ERR_LENGTH_NOT_MULTIPLE,
     out_len_after::untouched},
    {"in_len 1 before small out and bad key_bits", decrypting,
     [](call& c) {
         c.in_len = 1;
         c.out_len = 0;
         c.key_bits = 0;
     },
     ERR_LENGTH_NOT_MULTIPLE, out_len_after::untouched},
    {"out one byte short of in_len", decrypting, [](call& c) { c.out_len = 31; },
     ERR_OUTPUT_TOO_SMALL, out_len_after::untouched},
    {"small out before bad key_bits", decrypting,
     [](call& c) {
         // Less than the 32 bytes of input, so the size check answers before the bad key size is
         // seen.
         c.out_len = 16;
         c.key_bits = 0;
     },
     ERR_OUTPUT_TOO_SMALL, out_len_after::untouched},
    {"key_bits 0 after the length steps", decrypting, [](call& c) { c.key_bits = 0; }, ERR_KEY_BITS,
     out_len_after::in_len},
    {"key_bits 160 after the length steps", decrypting, [](call& c) { c.key_bits = 160; },
     ERR_KEY_BITS, out_len_after::in_len},
};

class CallContract : public ::testing::TestWithParam<export_entry> {};

TEST_P(CallContract, EachFailingCallReturnsItsStatusAndWritesNothing) {
    const export_entry& fn = GetParam();
    int ran = 0;
    for (const contract_case& k : kCases) {
        if (!k.applies(fn)) continue;
        SCOPED_TRACE(k.name);
        ++ran;
        call c(fn);
        k.change(c);
        // Both lengths are taken after the case's change and before the call, since the call may
        // overwrite `c.out_len`.
        const std::int32_t in_len = c.in_len;
        const std::int32_t out_len_given = c.out_len;
        const std::int32_t status =
            fn.call(c.in_ptr, c.in_len, c.out_ptr, c.out_len_ptr, c.key_bits, c.blob_ptr, c.iv_ptr);
        EXPECT_EQ(status, k.status);
        // With a null pointer the function has no way to reach `c.out_len`, so there is nothing to
        // compare.
        if (c.out_len_ptr != nullptr) {
            EXPECT_EQ(c.out_len, k.out_len == out_len_after::untouched ? out_len_given : in_len);
        }
        EXPECT_EQ(c.out, bytes(64, kCanary));
        // CBC must keep its chaining value elsewhere than in the caller's IV.
        EXPECT_EQ(c.iv, bytes(16, 0x1F));
    }
    // Eight cases apply to every function, so a higher count shows that cases chosen by direction
    // or mode ran as well.
    EXPECT_GT(ran, 8);
}

TEST_P(CallContract, EmptyInputSucceedsWithTheModesOutputLength) {
    const export_entry& fn = GetParam();
    call c(fn);
    c.in_len = 0;
    const std::int32_t status =
        fn.call(c.in_ptr, 0, c.out_ptr, c.out_len_ptr, c.key_bits, c.blob_ptr, c.iv_ptr);
    if (!fn.encrypting && fn.pkcs7) {
        // Empty input has no count byte, so there is no padding to remove.
        EXPECT_EQ(status, ERR_BAD_PADDING);
        // The length was stored before the padding was examined, so this is the `in_len` of 0 and
        // not the initial 1000.
        EXPECT_EQ(c.out_len, 0);
        EXPECT_EQ(c.out, bytes(64, kCanary));
        return;
    }
    ASSERT_EQ(status, STATUS_OK);
    // PKCS#7 always adds at least one byte, so empty input encrypts to a full block of padding;
    // the other modes give nothing.
    const std::int32_t expected = fn.encrypting && fn.pkcs7 ? 16 : 0;
    EXPECT_EQ(c.out_len, expected);
    EXPECT_EQ(bytes(c.out.begin() + expected, c.out.end()),
              bytes(64 - static_cast<std::size_t>(expected), kCanary));
}

TEST_P(CallContract, ABlobForTheOtherDirectionGivesWrongOutputNotAnError) {
    const export_entry& fn = GetParam();
    call c(fn);
    const auto other = fn.encrypting ? quvelora::provision::direction::decrypt
                                     : quvelora::provision::direction::encrypt;
    const bytes wrong = qvtest::make_blob(qvtest::build_encodings(), other, c.key);
    bytes good_out(64), wrong_out(64);
    std::int32_t good_len = 64, wrong_len = 64;
    // Unpadding decryption needs input that ends in valid padding, or the call with the right blob
    // would fail too. The other functions accept any whole blocks.
    const bytes in =
        fn.encrypting || !fn.pkcs7 ? c.in : qvtest::ciphertext_for(fn, c.key, c.iv, c.in);
    ASSERT_EQ(fn.call(in.data(), static_cast<std::int32_t>(in.size()), good_out.data(), &good_len,
                      128, c.blob_ptr, c.iv_ptr),
              STATUS_OK);
    const std::int32_t status = fn.call(in.data(), static_cast<std::int32_t>(in.size()),
                                        wrong_out.data(), &wrong_len, 128, wrong.data(), c.iv_ptr);
    // Garbage from the wrong round keys can still end in valid padding by chance, such as a last
    // byte of 1, so success is accepted as long as the output differs.
    if (status == STATUS_OK) {
        EXPECT_NE(bytes(wrong_out.begin(), wrong_out.begin() + wrong_len),
                  bytes(good_out.begin(), good_out.begin() + good_len));
    } else {
        EXPECT_TRUE(fn.pkcs7 && !fn.encrypting) << "only unpadding may notice a wrong key";
        EXPECT_EQ(status, ERR_BAD_PADDING);
    }
}

// The entry's name becomes the test's suffix, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllExports, CallContract, ::testing::ValuesIn(qvtest::kExportTable),
                         [](const auto& p) { return p.param.name; });

}  // namespace
