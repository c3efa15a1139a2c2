/*
 * Computes AES byte by byte on a 16-byte state that keeps row r, column c at r + 4 * c. The field
 * arithmetic at the top builds both S-boxes at compile time, and the key schedule and the block
 * functions share them. expand_key has to run first: its round keys drive encrypt_block and
 * decrypt_block, which encrypt and decrypt apply to whole messages. Working buffers that hold key
 * or state bytes are wiped before their function returns.
 */
#include "aes_reference.h"

#include <array>
#include <cstring>

#include "quvelora/wipe.h"

namespace quvelora::aes {
namespace {

// Doubles a field element; a bit shifted out of the top is folded back in with 0x1B, so 0x80
// becomes 0x1B.
constexpr std::uint8_t xtime(std::uint8_t a) {
    return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

// Shift and add: r collects the doublings of a that the set bits of b select, so 0x57 times 0x13
// is 0x57 ^ 0xAE ^ 0x07 = 0xFE.
constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr std::uint8_t rotl8(std::uint8_t v, int n) {
    return static_cast<std::uint8_t>((v << n) | (v >> (8 - n)));
}

// make_sbox walks the multiplicative group with generator 3: p runs through
// 3^k and q through 3^-k at the same time, so q is the inverse of p without a
// search (a search costs more steps than clang allows a constant expression).
constexpr std::array<std::uint8_t, 256> make_sbox() {
    std::array<std::uint8_t, 256> s{};
    std::uint8_t p = 1;
    std::uint8_t q = 1;
    do {
        p = static_cast<std::uint8_t>(p ^ xtime(p));
        // These shifts and the 0x09 correction divide q by 3: the first pass turns 1 into 0xF6,
        // the inverse of 3.
        q = static_cast<std::uint8_t>(q ^ (q << 1));
        q = static_cast<std::uint8_t>(q ^ (q << 2));
        q = static_cast<std::uint8_t>(q ^ (q << 4));
        if (q & 0x80) q = static_cast<std::uint8_t>(q ^ 0x09);
        s[p] = static_cast<std::uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^
                                         0x63);
    } while (p != 1);
    // Zero has no inverse and p never reaches it, so its entry is set by hand.
    s[0] = 0x63;
    return s;
}

constexpr std::array<std::uint8_t, 256> kSbox = make_sbox();

constexpr std::array<std::uint8_t, 256> make_inv_sbox() {
    std::array<std::uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) s[kSbox[x]] = static_cast<std::uint8_t>(x);
    return s;
}

constexpr std::array<std::uint8_t, 256> kInvSbox = make_inv_sbox();

// The first matrix row. Later rows are this one rotated right, hence the index (j - m + 4) % 4,
// where the 4 keeps it non-negative: row 1 reads 1, 2, 3, 1.
constexpr std::uint8_t kMix[4] = {2, 3, 1, 1};
constexpr std::uint8_t kInvMix[4] = {14, 11, 13, 9};

// With a known input (the zero block of a check value) any intermediate
// state gives the key away, so the column copy is wiped like the state.
void mix_columns(std::uint8_t s[16], const std::uint8_t coefficients[4]) {
    std::uint8_t col[4];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) col[r] = s[r + 4 * c];
        for (int m = 0; m < 4; ++m) {
            std::uint8_t v = 0;
            for (int j = 0; j < 4; ++j) v ^= mul(coefficients[(j - m + 4) % 4], col[j]);
            s[m + 4 * c] = v;
        }
    }
    secure_wipe(col, sizeof col);
}

void add_key(std::uint8_t s[16], const std::uint8_t k[16]) {
    for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

}  // namespace

round_keys::~round_keys() {
    secure_wipe(key, sizeof key);
}

std::uint8_t sbox(std::uint8_t x) {
    return kSbox[x];
}
std::uint8_t inv_sbox(std::uint8_t x) {
    return kInvSbox[x];
}
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
    return mul(a, b);
}
std::uint8_t mix_coefficient(int m, int j) {
    return kMix[(j - m + 4) % 4];
}
std::uint8_t inv_mix_coefficient(int m, int j) {
    return kInvMix[(j - m + 4) % 4];
}

bool expand_key(const std::uint8_t* key, std::size_t key_len, round_keys& out) {
    if (key_len != 16 && key_len != 24 && key_len != 32) return false;
    const int nk = static_cast<int>(key_len / 4);
    out.rounds = nk + 6;
    const int words = 4 * (out.rounds + 1);
    // Sized for the longest schedule, 60 words; a 16-byte key fills 44 and a 24-byte key 52.
    std::uint8_t w[4 * 4 * (kMaxRounds + 1)];
    std::memcpy(w, key, key_len);
    std::uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        std::uint8_t t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // t[0] is overwritten before the rotation gets to t[3], so its old value is kept.
            const std::uint8_t first = t[0];
            t[0] = static_cast<std::uint8_t>(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Reached only with a 32-byte key, whose words 12, 20 and so on get an extra
            // substitution without rotation or rcon.
            for (auto& b : t) b = kSbox[b];
        }
        for (int b = 0; b < 4; ++b)
            w[4 * i + b] = static_cast<std::uint8_t>(w[4 * (i - nk) + b] ^ t[b]);
        secure_wipe(t, sizeof t);
    }
    std::memcpy(out.key, w, static_cast<std::size_t>(4 * words));
    secure_wipe(w, sizeof w);
    return true;
}

// `out` must be a different object: with ten rounds, slot 0 takes key 10 first, and slot 10 would
// then read a key 0 that is already overwritten.
void inverse_cipher_keys(const round_keys& encryption, round_keys& out) {
    const int nr = encryption.rounds;
    out.rounds = nr;
    for (int i = 0; i <= nr; ++i) {
        std::memcpy(out.key[i], encryption.key[nr - i], 16);
        // InvMixColumns is linear, so a key transformed here can be added after that step instead
        // of before it. The first and last keys have no such step following them.
        if (i != 0 && i != nr) mix_columns(out.key[i], kInvMix);
    }
}

void encrypt_block(const round_keys& keys, const std::uint8_t in[16], std::uint8_t out[16]) {
    std::uint8_t s[16], t[16];
    std::memcpy(s, in, 16);
    add_key(s, keys.key[0]);
    for (int round = 1; round <= keys.rounds; ++round) {
        for (int r = 0; r < 4; ++r) {
            // SubBytes and ShiftRows in one move: row r is read from r columns further right, so
            // t[1] comes from s[5].
            for (int c = 0; c < 4; ++c) t[r + 4 * c] = kSbox[s[r + 4 * ((c + r) % 4)]];
        }
        std::memcpy(s, t, 16);
        if (round != keys.rounds) mix_columns(s, kMix);
        add_key(s, keys.key[round]);
    }
    std::memcpy(out, s, 16);
    secure_wipe(s, sizeof s);
    secure_wipe(t, sizeof t);
}

void decrypt_block(const round_keys& keys, const std::uint8_t in[16], std::uint8_t out[16]) {
    std::uint8_t s[16], t[16];
    std::memcpy(s, in, 16);
    add_key(s, keys.key[keys.rounds]);
    for (int round = keys.rounds - 1; round >= 0; --round) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) t[r + 4 * ((c + r) % 4)] = kInvSbox[s[r + 4 * c]];
        }
        std::memcpy(s, t, 16);
        add_key(s, keys.key[round]);
        // Adding the key before InvMixColumns lets the untransformed encryption keys serve, read
        // from last to first. Key 0 belongs to no mixed round, so nothing is undone after it.
        if (round != 0) mix_columns(s, kInvMix);
    }
    std::memcpy(out, s, 16);
    secure_wipe(s, sizeof s);
    secure_wipe(t, sizeof t);
}

std::vector<std::uint8_t> encrypt(const round_keys& keys, cipher_mode mode, padding pad,
                                  const std::uint8_t* iv, std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> data(plain.begin(), plain.end());
    if (pad == padding::pkcs7) {
        // 13 bytes gain three bytes of 3, and 16 bytes gain a whole block of 16s, so there is
        // always a count to remove.
        const std::size_t count = 16 - plain.size() % 16;
        data.insert(data.end(), count, static_cast<std::uint8_t>(count));
    } else {
        data.resize((plain.size() + 15) / 16 * 16, 0);
    }
    const bool cbc = mode == cipher_mode::cbc;
    // In ECB mode the chain stays zero and the XOR changes nothing, so one loop serves both modes.
    std::uint8_t chain[16] = {};
    if (cbc) std::memcpy(chain, iv, 16);
    for (std::size_t off = 0; off < data.size(); off += 16) {
        std::uint8_t block[16];
        for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(data[off + i] ^ chain[i]);
        encrypt_block(keys, block, data.data() + off);
        if (cbc) std::memcpy(chain, data.data() + off, 16);
        secure_wipe(block, sizeof block);
    }
    return data;
}

std::optional<std::vector<std::uint8_t>> decrypt(const round_keys& keys, cipher_mode mode,
                                                 padding pad, const std::uint8_t* iv,
                                                 std::span<const std::uint8_t> cipher) {
    if (cipher.size() % 16 != 0) return std::nullopt;
    const bool cbc = mode == cipher_mode::cbc;
    std::vector<std::uint8_t> data(cipher.size());
    std::uint8_t chain[16] = {};
    if (cbc) std::memcpy(chain, iv, 16);
    for (std::size_t off = 0; off < cipher.size(); off += 16) {
        std::uint8_t block[16];
        decrypt_block(keys, cipher.data() + off, block);
        for (int i = 0; i < 16; ++i) data[off + i] = static_cast<std::uint8_t>(block[i] ^ chain[i]);
        // The next block chains on this ciphertext, taken from the input because data now holds
        // plaintext.
        if (cbc) std::memcpy(chain, cipher.data() + off, 16);
        secure_wipe(block, sizeof block);
    }
    if (pad == padding::zero_fill) return data;

    // Whole blocks and not empty, so a count of at most 16 always fits.
    const std::size_t count = data.empty() ? 0 : data.back();
    bool good = count >= 1 && count <= 16;
    for (std::size_t i = 0; good && i < count; ++i) good = data[data.size() - 1 - i] == count;
    if (!good) {
        secure_wipe(data.data(), data.size());
        return std::nullopt;
    }
    data.resize(data.size() - count);
    return data;
}

}  // namespace quvelora::aes
