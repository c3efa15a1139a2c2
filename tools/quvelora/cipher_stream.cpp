#include "cipher_stream.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace quvelora::cli {
namespace {

std::string status_message(std::int32_t status, direction dir) {
    switch (status) {
        case ERR_BAD_PADDING:
            return "bad padding: the input is not ciphertext of this key, or the blob is not the "
                   "decrypting blob of the key that encrypted it";
        case ERR_LENGTH_NOT_MULTIPLE:
            return "the input is not a whole number of 16-byte blocks, so it is not ciphertext";
        case ERR_KEY_BITS:
            return "the library refused the key size";
        default: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(status));
            return std::string("the library's ") +
                   (dir == direction::encrypt ? "encryption" : "decryption") +
                   " failed with status " + hex;
        }
    }
}

// chunk_cipher runs the chunks of one stream through the library in place
// and carries the CBC chain from each chunk to the next: the last
// ciphertext block of a chunk is the next chunk's IV.
class chunk_cipher {
  public:
    // `capacity` is the size of every buffer that run is given.
    chunk_cipher(const cipher_calls& calls, const std::uint8_t* iv, std::size_t capacity)
        : calls_(calls), capacity_(capacity) {
        if (cbc()) std::memcpy(iv_, iv, sizeof iv_);
    }

    // run passes the `len` bytes at `buf` through the plain function, or
    // the last one when `last`, in place. The
    // output length goes to `out_len`; false with `result` filled when the
    // library refuses, `empty_input` telling whether nothing came before.
    bool run(bool last, std::uint8_t* buf, std::size_t len, std::size_t& out_len, bool empty_input,
             stream_result& result) {
        const auto in_len = static_cast<std::int32_t>(len);
        const bool encrypting = calls_.dir == direction::encrypt;
        std::uint8_t next_iv[16] = {};
        bool chained = false;
        // Decryption overwrites its ciphertext, so the chaining block is
        // taken before the call.
        if (cbc() && !encrypting && len >= 16) {
            std::memcpy(next_iv, buf + len - 16, 16);
            chained = true;
        }
        auto n = static_cast<std::int32_t>(capacity_);
        const std::int32_t status =
            cbc() ? (last ? calls_.cbc_last : calls_.cbc_plain)(buf, in_len, buf, &n,
                                                                calls_.key_bits, calls_.blob, iv_)
                  : (last ? calls_.ecb_last : calls_.ecb_plain)(buf, in_len, buf, &n,
                                                                calls_.key_bits, calls_.blob);
        if (status != STATUS_OK) {
            result.status = status;
            result.error = status == ERR_BAD_PADDING && empty_input
                               ? "the input is empty, and PKCS#7 ciphertext has at least one block"
                               : status_message(status, calls_.dir);
            return false;
        }
        out_len = static_cast<std::size_t>(n);
        if (cbc() && encrypting && out_len >= 16) {
            std::memcpy(next_iv, buf + out_len - 16, 16);
            chained = true;
        }
        if (chained) std::memcpy(iv_, next_iv, 16);
        return true;
    }

  private:
    bool cbc() const { return calls_.mode == cipher_mode::cbc; }

    const cipher_calls& calls_;
    const std::size_t capacity_;
    std::uint8_t iv_[16] = {};
};

// read_chunk reads up to `chunk` bytes into `buf`; false with `result`
// filled after a read error.
bool read_chunk(input_stream& in, std::vector<std::uint8_t>& buf, std::size_t chunk,
                std::size_t& got, stream_result& result) {
    const long long n = in.read_full(buf.data(), chunk, result.error);
    if (n < 0) return false;
    got = static_cast<std::size_t>(n);
    return true;
}

}  // namespace

stream_result encrypt_stream(const cipher_calls& calls, std::size_t chunk, const std::uint8_t* iv,
                             input_stream& in, output_stream& out) {
    stream_result result;
    std::vector<std::uint8_t> buf(chunk + 16);
    chunk_cipher cipher(calls, iv, buf.size());
    progress_bar bar(in.size());
    long long done = 0;
    for (bool last = false; !last;) {
        std::size_t got = 0, out_len = 0;
        if (!read_chunk(in, buf, chunk, got, result)) return result;
        last = got < chunk;
        if (!cipher.run(last, buf.data(), got, out_len, done == 0 && got == 0, result) ||
            !out.write(buf.data(), out_len, result.error))
            return result;
        done += static_cast<long long>(got);
        bar.update(done);
    }
    result.ok = true;
    return result;
}

stream_result decrypt_stream(const cipher_calls& calls, std::size_t chunk, const std::uint8_t* iv,
                             input_stream& in, output_stream& out) {
    stream_result result;
    std::vector<std::uint8_t> current(chunk + 16), next(chunk + 16);
    chunk_cipher cipher(calls, iv, current.size());
    progress_bar bar(in.size());
    std::size_t got = 0;
    if (!read_chunk(in, current, chunk, got, result)) return result;
    long long done = 0;
    for (bool last = false; !last;) {
        // A full chunk is the last only when nothing follows it.
        std::size_t got_next = 0, out_len = 0;
        last = got < chunk;
        if (!last) {
            if (!read_chunk(in, next, chunk, got_next, result)) return result;
            last = got_next == 0;
        }
        if (!cipher.run(last, current.data(), got, out_len, done == 0 && got == 0, result) ||
            !out.write(current.data(), out_len, result.error))
            return result;
        done += static_cast<long long>(got);
        bar.update(done);
        std::swap(current, next);
        got = got_next;
    }
    result.ok = true;
    return result;
}

}  // namespace quvelora::cli
