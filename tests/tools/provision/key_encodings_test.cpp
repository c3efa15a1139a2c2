// The key-encoding file: its layout, the checks that refuse a damaged file,
// and owner-only saving.
#include "provision/key_encodings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>

#include "common/sha256.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace prov = quvelora::provision;
using qvtest::bytes;

// Turns each map into a permutation of 0 to 15: iota writes the sixteen nibbles in order and
// shuffle only swaps them, so none repeats. The parser's permutation check depends on this; a map
// of independent random bytes would nearly always be refused.
void fill_random(prov::position_encodings& table, std::mt19937_64& rng) {
    for (auto& map : table) {
        std::iota(map, map + 16, std::uint8_t{0});
        std::shuffle(map, map + 16, rng);
    }
}

// The draws come from one generator in a fixed order, so within one run the same seed gives the
// same set. std::shuffle may differ between standard libraries, so expected bytes must be computed
// from the set, not written out as constants.
prov::key_encodings random_encodings(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    prov::key_encodings e;
    for (auto& b : e.fingerprint) b = static_cast<std::uint8_t>(rng());
    fill_random(e.encrypt.round_key, rng);
    fill_random(e.encrypt.final_key, rng);
    fill_random(e.decrypt.round_key, rng);
    fill_random(e.decrypt.final_key, rng);
    return e;
}

// Each memcmp spans a whole direction, round_key and final_key together. It compares raw bytes, so
// these structs must stay plain byte tables without pointers or padding.
bool same(const prov::key_encodings& a, const prov::key_encodings& b) {
    return a.fingerprint == b.fingerprint &&
           std::memcmp(&a.encrypt, &b.encrypt, sizeof a.encrypt) == 0 &&
           std::memcmp(&a.decrypt, &b.decrypt, sizeof a.decrypt) == 0;
}

// Makes the checksum valid again after an edit, so that a later check has to refuse the file. The
// sum covers 16 header bytes, 32 of fingerprint and 4 * 256 of tables, 1072 in all, and fills the
// last 32 of 1104. The file must still have its full size, or the copy runs past the end.
void rechecksum(bytes& file) {
    const auto sum = quvelora::tools::sha256_of(file.data(), 1072);
    std::copy(sum.begin(), sum.end(), file.begin() + 1072);
}

TEST(KeyEncodings, SerializeFollowsTheDocumentedLayout) {
    const auto e = random_encodings(1);
    const bytes file = prov::serialize(e);
    ASSERT_EQ(file.size(), prov::kKeyEncodingFileBytes);
    // The literal pins the format itself: changing the constant together with the serializer would
    // still fail here.
    ASSERT_EQ(file.size(), 1104u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "QVKEYENC");
    // The version, 1, takes bytes 8 to 11 with its low byte first; bytes 12 to 15 are reserved and
    // zero.
    EXPECT_EQ(bytes(file.begin() + 8, file.begin() + 16), (bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(std::equal(e.fingerprint.begin(), e.fingerprint.end(), file.begin() + 16));
    const prov::position_encodings* tables[4] = {&e.encrypt.round_key, &e.encrypt.final_key,
                                                 &e.decrypt.round_key, &e.decrypt.final_key};
    for (int t = 0; t < 4; ++t) {
        for (int p = 0; p < 16; ++p) {
            for (int x = 0; x < 16; ++x) {
                // Tables are 256 bytes apart and maps 16. For t = 2, p = 3, x = 5 the offset is 48
                // + 512 + 48 + 5 = 613, which holds decrypt.round_key[3][5].
                ASSERT_EQ(file[48 + 256 * t + 16 * p + x], (*tables[t])[p][x])
                    << "table " << t << " position " << p << " nibble " << x;
            }
        }
    }
    const auto sum = quvelora::tools::sha256_of(file.data(), 1072);
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), file.begin() + 1072));
}

TEST(KeyEncodings, ParseRoundTripsEverySerializedSet) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        const auto e = random_encodings(seed);
        const bytes file = prov::serialize(e);
        prov::key_encodings back;
        std::string error;
        ASSERT_TRUE(prov::parse_key_encodings(file.data(), file.size(), back, error)) << error;
        EXPECT_TRUE(same(back, e)) << "seed " << seed;
    }
}

TEST(KeyEncodings, ParseRejectsDamagedFiles) {
    // The expected messages also fix the order of the checks. Bad magic is reported although the
    // checksum is stale too, and the flipped encoding byte, which also leaves the range 0 to 15,
    // must be reported as a checksum error.
    const struct {
        const char* what;
        std::function<void(bytes&)> damage;
        const char* message_part;
    } cases[] = {
        {"empty", [](bytes& f) { f.clear(); }, "not a quvelora key-encoding file"},
        {"one byte short", [](bytes& f) { f.pop_back(); }, "not a quvelora key-encoding file"},
        {"one byte long", [](bytes& f) { f.push_back(0); }, "not a quvelora key-encoding file"},
        {"bad magic", [](bytes& f) { f[7] = 'X'; }, "not a quvelora key-encoding file"},
        {"version 2",
         [](bytes& f) {
             f[8] = 2;
             rechecksum(f);
         },
         "version 2"},
        {"version 0",
         [](bytes& f) {
             f[8] = 0;
             rechecksum(f);
         },
         "version 0"},
        {"version in a high byte",
         [](bytes& f) {
             // Read as four bytes this is version 0x01000001; a parser that looked at byte 8 alone
             // would take it for version 1.
             f[11] = 1;
             rechecksum(f);
         },
         "version"},
        // Reserved bytes with a valid checksum, at both ends of the field.
        {"reserved byte 12 set",
         [](bytes& f) {
             f[12] = 1;
             rechecksum(f);
         },
         "reserved"},
        {"reserved byte 15 set",
         [](bytes& f) {
             f[15] = 0x80;
             rechecksum(f);
         },
         "reserved"},
        {"flipped fingerprint bit", [](bytes& f) { f[16] ^= 0x01; }, "checksum"},
        {"flipped encoding byte", [](bytes& f) { f[48 + 700] ^= 0x10; }, "checksum"},
        {"flipped checksum bit", [](bytes& f) { f[1103] ^= 0x80; }, "checksum"},
        // A repeated nibble with a valid checksum: only the permutation check
        // can notice, in the first and in the last of the 64 maps.
        {"first map repeats a nibble",
         [](bytes& f) {
             f[48 + 1] = f[48];
             rechecksum(f);
         },
         "invalid encoding"},
        {"last map repeats a nibble",
         [](bytes& f) {
             // Map 63 starts at 63 * 16 = 1008, so this copies its first entry over its last, byte
             // 1071, the final one before the checksum.
             f[48 + 1023] = f[48 + 1008];
             rechecksum(f);
         },
         "invalid encoding"},
        {"entry above 15",
         [](bytes& f) {
             // Setting bit 4 lifts the entry by 16, for example 5 to 21. It still differs from the
             // other fifteen, so looking for repeats alone would miss it.
             f[48 + 512] = static_cast<std::uint8_t>(f[48 + 512] | 0x10);
             rechecksum(f);
         },
         "invalid encoding"},
    };
    const auto original = random_encodings(9);
    const bytes good = prov::serialize(original);
    for (const auto& c : cases) {
        bytes file = good;
        c.damage(file);
        // A failed parse leaves the destination as it was.
        prov::key_encodings out = random_encodings(10);
        // The destination starts from seed 10, not the file's seed 9; otherwise a parser that
        // copied some tables before failing would go unnoticed.
        const prov::key_encodings before = out;
        std::string error;
        EXPECT_FALSE(prov::parse_key_encodings(file.data(), file.size(), out, error)) << c.what;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(same(out, before)) << c.what;
    }
}

TEST(KeyEncodings, SaveWritesOwnerOnlyAndLoadReadsItBack) {
    const fs::path path = qvtest::scratch_dir(QUVELORA_TEST_TMPDIR) / "enc.bin";
    const auto e = random_encodings(4);
    std::string error;
    ASSERT_TRUE(prov::save_key_encodings(path.string(), e, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(path), 1104u);
    prov::key_encodings back;
    ASSERT_TRUE(prov::load_key_encodings(path.string(), back, error)) << error;
    EXPECT_TRUE(same(back, e));
}

TEST(KeyEncodings, LoadNamesThePathOfABadOrMissingFile) {
    const fs::path dir = qvtest::scratch_dir(QUVELORA_TEST_TMPDIR);
    bytes too_long = prov::serialize(random_encodings(5));
    // A loader that read just 1104 bytes and stopped would accept this file.
    too_long.push_back(0);
    bytes corrupt = prov::serialize(random_encodings(5));
    // Byte 500 lies in encrypt.final_key, and the stored checksum is left stale on purpose.
    corrupt[500] ^= 1;
    const struct {
        const char* name;
        const bytes* content;  // null: the file does not exist
        const char* message_part;
    } cases[] = {
        {"missing.bin", nullptr, "No such file"},
        {"a-directory", nullptr, "Is a directory"},
        {"long.bin", &too_long, "not a quvelora key-encoding file"},
        {"corrupt.bin", &corrupt, "checksum"},
    };
    // The directory's content is null as well, so the loop writes nothing at its path.
    fs::create_directory(dir / "a-directory");
    for (const auto& c : cases) {
        const fs::path path = dir / c.name;
        if (c.content != nullptr) {
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before the load below opens it.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(c.content->data()),
                       static_cast<std::streamsize>(c.content->size()));
        }
        prov::key_encodings out;
        std::string error;
        EXPECT_FALSE(prov::load_key_encodings(path.string(), out, error)) << c.name;
        // rfind from position 0 can match only at the start, so the message must begin with the
        // path.
        EXPECT_EQ(error.rfind(path.string() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

TEST(KeyEncodings, SaveIntoAMissingDirectoryFails) {
    const fs::path dir = qvtest::scratch_dir(QUVELORA_TEST_TMPDIR);
    std::string error;
    EXPECT_FALSE(
        prov::save_key_encodings((dir / "nope" / "enc.bin").string(), random_encodings(6), error));
    EXPECT_FALSE(error.empty());
    // Neither the missing directory nor a temporary file may appear; this relies on the scratch
    // directory starting empty.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
