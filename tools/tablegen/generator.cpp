#include "generator.h"

#include <cstring>

#include "common/chacha20_rng.h"
#include "provision/aes_reference.h"
#include "quvelora/wipe.h"

namespace quvelora::tablegen {
namespace {

// A bijection on nibbles and its inverse.
struct nibble_code {
    std::uint8_t fwd[16];
    std::uint8_t inv[16];

    std::uint8_t encode_byte(std::uint8_t x) const {
        return static_cast<std::uint8_t>(fwd[x >> 4] << 4 | fwd[x & 15]);
    }
    std::uint8_t decode_byte(std::uint8_t x) const {
        return static_cast<std::uint8_t>(inv[x >> 4] << 4 | inv[x & 15]);
    }
};

// Draws encodings and filler nibbles: from the seeded stream, or the identity
// and zero when there is no stream.
class encoding_source {
  public:
    explicit encoding_source(tools::chacha20_rng* rng) : rng_(rng) {}

    nibble_code code() {
        nibble_code c{};
        for (int i = 0; i < 16; ++i) c.fwd[i] = static_cast<std::uint8_t>(i);
        if (rng_ != nullptr) {
            // Fisher-Yates with unbiased draws: every permutation equally likely.
            for (int i = 15; i > 0; --i) {
                const auto j = rng_->uniform(static_cast<std::uint32_t>(i + 1));
                std::swap(c.fwd[i], c.fwd[j]);
            }
        }
        for (int i = 0; i < 16; ++i) c.inv[c.fwd[i]] = static_cast<std::uint8_t>(i);
        return c;
    }

    // Noise for the table halves the engine never reads, so they say nothing
    // about the encodings.
    std::uint8_t filler() { return rng_ != nullptr ? rng_->next_byte() & 15 : 0; }

  private:
    tools::chacha20_rng* rng_;
};

// The encodings of one direction, named for the values they protect.
struct direction_codes {
    nibble_code state_in[16];            // state entering round_xor (input_map, fold output)
    nibble_code round_key[16];           // round keys 0 .. Nr - 1
    nibble_code xor_out[16];             // round_xor output, read by tbox and final_sub
    nibble_code contribution[16][4][2];  // [new position][contributing row][high, low]
    nibble_code partial[16][3][2];  // fold running values after rows 2 and 1 ([n][j][h], j = 1, 2)
    nibble_code sub_out[16];        // final_sub output
    nibble_code final_key[16];      // round key Nr

    void draw(encoding_source& src) {
        for (auto& c : state_in) c = src.code();
        for (auto& c : round_key) c = src.code();
        for (auto& c : xor_out) c = src.code();
        for (auto& n : contribution)
            for (auto& j : n)
                for (auto& h : j) h = src.code();
        for (auto& n : partial)
            for (int j = 1; j <= 2; ++j)
                for (auto& h : n[j]) h = src.code();
        for (auto& c : sub_out) c = src.code();
        for (auto& c : final_key) c = src.code();
    }
};

void set_packed(std::uint8_t* table, int e, std::uint8_t nibble) {
    if (e < 128)
        table[e] = static_cast<std::uint8_t>((table[e] & 0xF0) | nibble);
    else
        table[e - 128] = static_cast<std::uint8_t>((table[e - 128] & 0x0F) | nibble << 4);
}

// build_direction fills the six tables of one direction from its encodings
// `k`, and hands the two round-key encodings to provisioning through `keys`.
// Every entry decodes its inputs with the encodings of the tables that feed
// it, applies the AES step, and encodes the result for the table that reads
// it next (docs/design.md draws the chain).
void build_direction(bool encrypt, const direction_codes& k, encoding_source& src,
                     direction_tables& t, provision::direction_encodings& keys) {
    // Position p after the row shift holds the byte that stood at source(p).
    const int shift_step = encrypt ? kEncryptShiftStep : kDecryptShiftStep;
    auto source = [shift_step](int p) { return source_of(p, shift_step); };
    auto substitute = [encrypt](std::uint8_t y) {
        return encrypt ? aes::sbox(y) : aes::inv_sbox(y);
    };
    auto coefficient = [encrypt](int m, int j) {
        return encrypt ? aes::mix_coefficient(m, j) : aes::inv_mix_coefficient(m, j);
    };

    // input_map encodes a plain nibble as the state entering round_xor.
    // round_xor decodes a state nibble and a key nibble (k0 .. k(Nr-1)),
    // XORs them and encodes for the T-box and final_sub; final_xor does the
    // same for the final substitution's output and k_Nr, and leaves the
    // result plain. The low half of each entry is never read: noise.
    for (int p = 0; p < 16; ++p) {
        for (int x = 0; x < 16; ++x) t.input_map[16 * p + x] = k.state_in[p].fwd[x];
        for (int a = 0; a < 16; ++a) {
            for (int b = 0; b < 16; ++b) {
                const int i = 256 * p + (a << 4 | b);
                const std::uint8_t sum = k.state_in[p].inv[a] ^ k.round_key[p].inv[b];
                t.round_xor[i] =
                    static_cast<std::uint8_t>(k.xor_out[p].fwd[sum] << 4 | src.filler());
                const std::uint8_t last = k.sub_out[p].inv[a] ^ k.final_key[p].inv[b];
                t.final_xor[i] = static_cast<std::uint8_t>(last << 4 | src.filler());
            }
        }
    }

    // After the row shift, position p = (j, c) holds the byte that
    // round_xor wrote at source(p). final_sub substitutes it; the T-box
    // substitutes it and multiplies by the MixColumns coefficient (m, j) for
    // each row m of the same column, encoded as the contribution of row j to
    // new position (m, c).
    for (int j = 0; j < 4; ++j) {
        for (int c = 0; c < 4; ++c) {
            const int p = 4 * j + c;
            const nibble_code& in = k.xor_out[source(p)];
            for (int x = 0; x < 256; ++x) {
                const std::uint8_t s = substitute(in.decode_byte(static_cast<std::uint8_t>(x)));
                t.final_sub[256 * p + x] = k.sub_out[p].encode_byte(s);
                for (int m = 0; m < 4; ++m) {
                    const std::uint8_t z = aes::gf_mul(coefficient(m, j), s);
                    const auto& code = k.contribution[4 * m + c][j];
                    t.tbox[1024 * p + 4 * x + m] =
                        static_cast<std::uint8_t>(code[0].fwd[z >> 4] << 4 | code[1].fwd[z & 15]);
                }
            }
        }
    }

    // The fold XORs the four contributions of new position n nibble by
    // nibble: row 3's with row 2's, that with row 1's, that with row 0's;
    // the first two running values have encodings of their own, the last is
    // the state's encoding at n, so the same round_xor reads it next round.
    // Table pair j (offsets 256 j and 256 j + 128) takes row j's nibble as
    // the index's high half and the running nibble as its low half.
    for (int n = 0; n < 16; ++n) {
        for (int j = 2; j >= 0; --j) {
            for (int h = 0; h < 2; ++h) {
                std::uint8_t* table = t.fold.data() + kFoldGroupBytes * n + 256 * j + 128 * h;
                const nibble_code& running =
                    j == 2 ? k.contribution[n][3][h] : k.partial[n][j + 1][h];
                const nibble_code& result = j == 0 ? k.state_in[n] : k.partial[n][j][h];
                const nibble_code& row = k.contribution[n][j][h];
                for (int e = 0; e < 256; ++e) {
                    set_packed(table, e, result.fwd[row.inv[e >> 4] ^ running.inv[e & 15]]);
                }
            }
        }
    }

    // Provisioning encodes round keys with these.
    for (int p = 0; p < 16; ++p) {
        std::memcpy(keys.round_key[p], k.round_key[p].fwd, 16);
        std::memcpy(keys.final_key[p], k.final_key[p].fwd, 16);
    }
}

std::unique_ptr<generated_tables> generate(tools::chacha20_rng* rng) {
    auto out = std::make_unique<generated_tables>();
    encoding_source src(rng);
    auto codes = std::make_unique<direction_codes>();
    codes->draw(src);
    build_direction(true, *codes, src, out->encrypt, out->keys.encrypt);
    codes->draw(src);
    build_direction(false, *codes, src, out->decrypt, out->keys.decrypt);
    secure_wipe(codes.get(), sizeof *codes);
    out->keys.fingerprint = table_fingerprint(out->encrypt.view(), out->decrypt.view());
    return out;
}

}  // namespace

generated_tables::~generated_tables() {
    secure_wipe(&encrypt, sizeof encrypt);
    secure_wipe(&decrypt, sizeof decrypt);
}

std::unique_ptr<generated_tables> generate_tables(const std::uint8_t seed[kSeedBytes]) {
    static const std::uint8_t kNonce[12] = {'q', 'v', 'l', 'r', '-', 't',
                                            'a', 'b', 'l', 'e', 's', '1'};
    tools::chacha20_rng rng(seed, kNonce);
    return generate(&rng);
}

std::unique_ptr<generated_tables> generate_identity_tables() {
    return generate(nullptr);
}

tools::sha256_digest table_fingerprint(const table_set& encrypt, const table_set& decrypt) {
    tools::sha256 h;
    static const char kDomain[] = "quvelora table set";
    h.update(kDomain, sizeof kDomain);
    for (const table_set* s : {&encrypt, &decrypt}) {
        h.update(s->input_map, kInputMapBytes);
        h.update(s->round_xor, kRoundXorBytes);
        h.update(s->tbox, kTboxBytes);
        h.update(s->fold, kFoldBytes);
        h.update(s->final_sub, kFinalSubBytes);
        h.update(s->final_xor, kFinalXorBytes);
    }
    return h.finish();
}

}  // namespace quvelora::tablegen
