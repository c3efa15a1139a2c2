#include "cipher_stream.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "progress.h"
#include "worker_pool.h"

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

// cipher_piece passes the `len` bytes at `buf`, which has room for
// `capacity`, through the plain function, or the last one when `last`, in
// place, with `iv` as the CBC chaining block. The output length goes to
// `out_len`; false with `result` filled when the library refuses,
// `empty_input` telling whether nothing came before.
bool cipher_piece(const cipher_calls& calls, bool last, std::uint8_t* buf, std::size_t len,
                  std::size_t capacity, const std::uint8_t* iv, std::size_t& out_len,
                  bool empty_input, stream_result& result) {
    const auto in_len = static_cast<std::int32_t>(len);
    auto n = static_cast<std::int32_t>(capacity);
    const std::int32_t status = calls.mode == cipher_mode::cbc
                                    ? (last ? calls.cbc_last : calls.cbc_plain)(
                                          buf, in_len, buf, &n, calls.key_bits, calls.blob, iv)
                                    : (last ? calls.ecb_last : calls.ecb_plain)(
                                          buf, in_len, buf, &n, calls.key_bits, calls.blob);
    if (status != STATUS_OK) {
        result.status = status;
        result.error = status == ERR_BAD_PADDING && empty_input
                           ? "the input is empty, and PKCS#7 ciphertext has at least one block"
                           : status_message(status, calls.dir);
        return false;
    }
    out_len = static_cast<std::size_t>(n);
    return true;
}

// chunk_cipher runs the chunks of one stream through the library in place,
// one after the other, and carries the CBC chain from each chunk to the
// next: the last ciphertext block of a chunk is the next chunk's IV.
class chunk_cipher {
  public:
    // `capacity` is the size of every buffer that run is given.
    chunk_cipher(const cipher_calls& calls, const std::uint8_t* iv, std::size_t capacity)
        : calls_(calls), capacity_(capacity) {
        if (cbc()) std::memcpy(iv_, iv, sizeof iv_);
    }

    // run is cipher_piece on the next chunk of the stream.
    bool run(bool last, std::uint8_t* buf, std::size_t len, std::size_t& out_len, bool empty_input,
             stream_result& result) {
        const bool encrypting = calls_.dir == direction::encrypt;
        std::uint8_t next_iv[16] = {};
        bool chained = false;
        // Decryption overwrites its ciphertext, so the chaining block is
        // taken before the call.
        if (cbc() && !encrypting && len >= 16) {
            std::memcpy(next_iv, buf + len - 16, 16);
            chained = true;
        }
        if (!cipher_piece(calls_, last, buf, len, capacity_, iv_, out_len, empty_input, result))
            return false;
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

// parallel_stream runs the chunks of one stream of a mode whose chunks are
// independent (ECB, CBC decryption) on a pool of threads. This thread reads
// each chunk into a piece of its own, notes the ciphertext block before it
// as its CBC chaining block and hands it to the pool; a writer thread of its
// own writes the finished pieces in order and gives them back. Reading and
// writing each take about as long as the cipher on a fast file system, so
// doing both on one thread would leave the pool waiting for it. At most a
// few pieces a thread are held at once, so memory stays bounded whatever
// the input's size.
class parallel_stream {
  public:
    parallel_stream(const cipher_calls& calls, const stream_settings& s, const std::uint8_t* iv,
                    input_stream& in, output_stream& out)
        : calls_(calls),
          chunk_(s.chunk),
          max_pieces_(2 * static_cast<std::size_t>(s.threads) + 2),
          in_(in),
          out_(out),
          bar_(in.size(), s.progress),
          pool_(s.threads) {
        if (cbc()) std::memcpy(chain_, iv, sizeof chain_);
    }

    // run streams the whole input. With `hold_back` a full chunk is the last
    // only when nothing follows it, as decryption needs; otherwise the first
    // short chunk (possibly empty) is the last.
    stream_result run(bool hold_back) {
        std::thread writer([this] { write_pieces(); });
        const bool read_all = read_pieces(hold_back);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            reading_done_ = true;
            stop_ = !read_all;
        }
        changed_.notify_all();
        writer.join();
        // A failed write or a refused piece came before anything the reader
        // met later; a reader that failed first has stopped the writer.
        if (write_failed_) return std::move(write_result_);
        if (!read_all) return std::move(read_result_);
        write_result_.ok = true;
        return std::move(write_result_);
    }

  private:
    // A chunk on its way through the pool, with its CBC chaining block.
    struct piece {
        explicit piece(std::size_t size) : buf(new std::uint8_t[size]), capacity(size) {}
        // Not value-initialized: every byte is read into before it is used.
        std::unique_ptr<std::uint8_t[]> buf;
        const std::size_t capacity;
        std::size_t len = 0, out_len = 0;
        bool last = false, empty_input = false, ok = false;
        std::uint8_t iv[16] = {};
        stream_result result;
        std::future<void> done;
    };

    bool cbc() const { return calls_.mode == cipher_mode::cbc; }

    // read_pieces reads the input piece by piece and submits each; false
    // when reading failed (read_result_ filled) or the writer did.
    bool read_pieces(bool hold_back) {
        piece* held = acquire();
        if (held == nullptr || !read(*held)) return false;
        for (bool first = true;; first = false) {
            piece* next = nullptr;
            held->last = held->len < chunk_;
            if (!held->last && hold_back) {
                next = acquire();
                if (next == nullptr || !read(*next)) return false;
                if (next->len == 0) {
                    held->last = true;
                    give_back(next);
                    next = nullptr;
                }
            }
            held->empty_input = first && held->len == 0;
            submit(*held);
            if (held->last) return true;
            if (next == nullptr) {
                next = acquire();
                if (next == nullptr || !read(*next)) return false;
            }
            held = next;
        }
    }

    bool read(piece& p) {
        const long long n = in_.read_full(p.buf.get(), chunk_, read_result_.error);
        if (n < 0) return false;
        p.len = static_cast<std::size_t>(n);
        return true;
    }

    // acquire is a piece to read into: a free one, a new one while there
    // are fewer than max_pieces_, else the next one the writer gives back;
    // null once the writer has failed.
    piece* acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (free_.empty() && owned_.size() < max_pieces_) {
            lock.unlock();
            owned_.push_back(std::make_unique<piece>(chunk_ + 16));
            return owned_.back().get();
        }
        changed_.wait(lock, [this] { return write_failed_ || !free_.empty(); });
        if (write_failed_) return nullptr;
        piece* p = free_.back();
        free_.pop_back();
        return p;
    }

    void give_back(piece* p) {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(p);
    }

    // submit hands `p` to the pool and queues it for the writer. Its
    // chaining block is the last block of the ciphertext read before it,
    // taken now because that piece's decryption overwrites it.
    void submit(piece& p) {
        if (cbc()) {
            std::memcpy(p.iv, chain_, sizeof chain_);
            if (p.len >= 16) std::memcpy(chain_, p.buf.get() + p.len - 16, sizeof chain_);
        }
        p.done = pool_.submit([this, &p] {
            p.ok = cipher_piece(calls_, p.last, p.buf.get(), p.len, p.capacity, p.iv, p.out_len,
                                p.empty_input, p.result);
        });
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            flight_.push_back(&p);
        }
        changed_.notify_all();
    }

    // write_pieces runs on the writer thread: it waits for each piece in
    // flight in turn, writes it and gives it back, until the reader is done
    // and every piece is written, the reader stops the run, the library
    // refuses a piece or a write fails (write_result_ filled).
    void write_pieces() {
        for (;;) {
            piece* p = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return stop_ || reading_done_ || !flight_.empty(); });
                if (stop_ || flight_.empty()) return;
                p = flight_.front();
                flight_.pop_front();
            }
            p->done.get();
            bool ok = p->ok;
            if (!ok)
                write_result_ = std::move(p->result);
            else
                ok = out_.write(p->buf.get(), p->out_len, write_result_.error);
            if (ok) {
                done_ += static_cast<long long>(p->len);
                bar_.update(done_);
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (ok)
                    free_.push_back(p);
                else
                    write_failed_ = true;
            }
            changed_.notify_all();
            if (!ok) return;
        }
    }

    const cipher_calls& calls_;
    const std::size_t chunk_, max_pieces_;
    input_stream& in_;
    output_stream& out_;
    // The reader's alone.
    stream_result read_result_;
    std::uint8_t chain_[16] = {};
    std::vector<std::unique_ptr<piece>> owned_;
    // The writer's alone until it is joined.
    progress_bar bar_;
    stream_result write_result_;
    long long done_ = 0;
    // Shared, under mutex_; changed_ tells both sides of every change.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<piece*> free_;
    std::deque<piece*> flight_;
    bool reading_done_ = false, stop_ = false, write_failed_ = false;
    // Last, so that it is stopped before the pieces its jobs use go away.
    worker_pool pool_;
};

}  // namespace

stream_result encrypt_stream(const cipher_calls& calls, const stream_settings& s,
                             const std::uint8_t* iv, input_stream& in, output_stream& out) {
    if (s.threads > 1 && calls.mode == cipher_mode::ecb)
        return parallel_stream(calls, s, iv, in, out).run(false);
    const std::size_t chunk = s.chunk;
    stream_result result;
    std::vector<std::uint8_t> buf(chunk + 16);
    chunk_cipher cipher(calls, iv, buf.size());
    progress_bar bar(in.size(), s.progress);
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

stream_result decrypt_stream(const cipher_calls& calls, const stream_settings& s,
                             const std::uint8_t* iv, input_stream& in, output_stream& out) {
    if (s.threads > 1) return parallel_stream(calls, s, iv, in, out).run(true);
    const std::size_t chunk = s.chunk;
    stream_result result;
    std::vector<std::uint8_t> current(chunk + 16), next(chunk + 16);
    chunk_cipher cipher(calls, iv, current.size());
    progress_bar bar(in.size(), s.progress);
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
