/*
 * Converts the nibble encodings between memory and a fixed-size file with a checksum. Saving runs
 * serialize and passes the bytes to an atomic write; loading reads the file with a size limit, and
 * parse_key_encodings then checks the content before it fills the result. Both ways go through
 * tables_of, which keeps the order of the four tables the same for writer and reader.
 */
#include "key_encodings.h"

#include <cstring>

#include "common/files.h"
#include "quvelora/wipe.h"

namespace quvelora::provision {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'K', 'E', 'Y', 'E', 'N', 'C'};
// 48 header bytes and four tables of 256. The checksum covers these and follows them, which makes
// 1104 in all.
constexpr std::size_t kBodyBytes = 1072;

// The four encoding tables in file order; const or not as `e` is.
template <class Encodings>
auto tables_of(Encodings& e, int i) {
    decltype(&e.encrypt.round_key) all[4] = {&e.encrypt.round_key, &e.encrypt.final_key,
                                             &e.decrypt.round_key, &e.decrypt.final_key};
    return all[i];
}

bool is_permutation(const std::uint8_t* map) {
    unsigned seen = 0;
    for (int x = 0; x < 16; ++x) {
        // The range check comes first because it also bounds the shift below. With all 16 values
        // in range, a duplicate leaves some bit of seen clear.
        if (map[x] > 15) return false;
        seen |= 1u << map[x];
    }
    return seen == 0xFFFF;
}

}  // namespace

key_encodings::~key_encodings() {
    secure_wipe(&encrypt, sizeof encrypt);
    secure_wipe(&decrypt, sizeof decrypt);
}

// The returned vector holds the secret tables and does not wipe itself; save_key_encodings does so
// after writing. Bytes 12 to 15 keep their initial zeros.
std::vector<std::uint8_t> serialize(const key_encodings& encodings) {
    std::vector<std::uint8_t> out(kKeyEncodingFileBytes, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    for (int b = 0; b < 4; ++b)
        out[8 + b] = static_cast<std::uint8_t>(kKeyEncodingVersion >> (8 * b));
    std::memcpy(out.data() + 16, encodings.fingerprint.data(), 32);
    for (int i = 0; i < 4; ++i)
        std::memcpy(out.data() + 48 + 256 * i, tables_of(encodings, i), 256);
    const tools::sha256_digest sum = tools::sha256_of(out.data(), kBodyBytes);
    std::memcpy(out.data() + kBodyBytes, sum.data(), sum.size());
    return out;
}

bool parse_key_encodings(const std::uint8_t* data, std::size_t len, key_encodings& out,
                         std::string& error) {
    // The length is tested first, so the comparison here and the fixed offsets below stay inside
    // data.
    if (len != kKeyEncodingFileBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        error = "not a quvelora key-encoding file";
        return false;
    }
    const std::uint32_t version = std::uint32_t{data[8]} | std::uint32_t{data[9]} << 8 |
                                  std::uint32_t{data[10]} << 16 | std::uint32_t{data[11]} << 24;
    if (version != kKeyEncodingVersion) {
        error = "unsupported key-encoding file version " + std::to_string(version);
        return false;
    }
    // Zero now, so that a later version can give these bytes a meaning that
    // this one would otherwise silently ignore.
    for (std::size_t i = 12; i < 16; ++i) {
        if (data[i] != 0) {
            error = "key-encoding file has non-zero reserved bytes (12-15)";
            return false;
        }
    }
    const tools::sha256_digest sum = tools::sha256_of(data, kBodyBytes);
    if (std::memcmp(sum.data(), data + kBodyBytes, sum.size()) != 0) {
        error = "key-encoding file is corrupted (checksum mismatch)";
        return false;
    }
    for (int i = 0; i < 64; ++i) {
        // Four tables of 16 positions make 64 maps: i = 17 is at offset 320, position 1 of the
        // encrypt final_key table.
        if (!is_permutation(data + 48 + 16 * i)) {
            error = "key-encoding file holds an invalid encoding";
            return false;
        }
    }
    // Nothing is written to `out` until the checks above have passed, so a failed parse leaves it
    // as it was.
    std::memcpy(out.fingerprint.data(), data + 16, 32);
    for (int i = 0; i < 4; ++i) {
        std::memcpy(tables_of(out, i), data + 48 + 256 * i, 256);
    }
    return true;
}

bool load_key_encodings(const std::string& path, key_encodings& out, std::string& error) {
    std::vector<std::uint8_t> data;
    if (!tools::read_file(path, kKeyEncodingFileBytes, data, error)) {
        if (error.find("larger") != std::string::npos)
            error = path + ": not a quvelora key-encoding file";
        return false;
    }
    const bool ok = parse_key_encodings(data.data(), data.size(), out, error);
    secure_wipe(data.data(), data.size());
    if (!ok) error = path + ": " + error;
    return ok;
}

bool save_key_encodings(const std::string& path, const key_encodings& encodings,
                        std::string& error) {
    std::vector<std::uint8_t> data = serialize(encodings);
    const bool ok = tools::write_file_atomic(path, data.data(), data.size(), error);
    // Wiped whether or not the write succeeded.
    secure_wipe(data.data(), data.size());
    return ok;
}

}  // namespace quvelora::provision
