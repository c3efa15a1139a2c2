// Streaming a file of any size through the library's functions in chunks
// of bounded size, on several threads where the mode allows.
#ifndef QUVELORA_CLI_CIPHER_STREAM_H
#define QUVELORA_CLI_CIPHER_STREAM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "quvelora/exports.h"
#include "stream_io.h"

namespace quvelora::cli {

// cipher_calls are the library functions of one run: `plain` handles every
// whole chunk, `last` the final one, with the padding when there is padding.
// Only the pair of the run's mode is set.
struct cipher_calls {
    cipher_mode mode = cipher_mode::ecb;
    direction dir = direction::encrypt;
    ecb_function ecb_plain = nullptr, ecb_last = nullptr;
    cbc_function cbc_plain = nullptr, cbc_last = nullptr;
    std::int32_t key_bits = 0;
    const std::uint8_t* blob = nullptr;
};

// stream_result is how a stream ended: `status` is the library's status
// (STATUS_OK unless the library refused a chunk) and `error` the one-line
// message of any failure.
struct stream_result {
    bool ok = false;
    std::int32_t status = STATUS_OK;
    std::string error;
};

// stream_settings are how a stream runs: `chunk` bytes a call (a multiple of
// 16), on up to `threads` threads, with a progress bar when `progress`
// (progress_bar says when it shows).
struct stream_settings {
    std::size_t chunk = 1u << 20;
    unsigned threads = 1;
    bool progress = true;
};

// encrypt_stream sends each whole chunk of `s.chunk` bytes of `in` through the
// plain function as it arrives and the short remainder (possibly empty)
// through the padded one, writing the results to `out`. CBC continues
// across calls from `iv` (16 bytes, read in CBC mode only). ECB chunks,
// which depend on nothing before them, run on up to `s.threads` threads; CBC
// encryption chains every block to the one before and runs on this thread
// whatever `s.threads` is. The output is the same for every `s.threads`.
stream_result encrypt_stream(const cipher_calls& calls, const stream_settings& s,
                             const std::uint8_t* iv, input_stream& in, output_stream& out);

// decrypt_stream is encrypt_stream's inverse. It cannot tell the last chunk
// before the input ends, so it holds one chunk back. Both modes run on up to
// `s.threads` threads: a CBC chunk needs only the ciphertext block before it.
stream_result decrypt_stream(const cipher_calls& calls, const stream_settings& s,
                             const std::uint8_t* iv, input_stream& in, output_stream& out);

}  // namespace quvelora::cli

#endif
