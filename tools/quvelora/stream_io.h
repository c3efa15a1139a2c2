// Input and output for the streaming cipher commands.
#ifndef QUVELORA_CLI_STREAM_IO_H
#define QUVELORA_CLI_STREAM_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quvelora::cli {

// A file given by name, or standard input for an empty name or "-".
class input_stream {
  public:
    input_stream() = default;
    ~input_stream();
    input_stream(const input_stream&) = delete;
    input_stream& operator=(const input_stream&) = delete;

    bool open(const std::string& path, std::string& error);
    // read_full fills `buf` with `len` bytes unless the input ends first;
    // returns the count, or -1 after a read error (message in `error`).
    long long read_full(std::uint8_t* buf, std::size_t len, std::string& error);
    // size is the input's length when it is a regular file, else -1.
    long long size() const { return size_; }

  private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    long long size_ = -1;
    std::string name_;
};

// Output to a file given by name or to standard output for an empty name or
// "-". A named file is written as a fresh owner-only temporary file in the
// same directory and renamed over the name only by commit(), so a failure
// never leaves a partial file under the name, nor any temporary file.
class output_stream {
  public:
    output_stream() = default;
    ~output_stream();
    output_stream(const output_stream&) = delete;
    output_stream& operator=(const output_stream&) = delete;

    bool open(const std::string& path, std::string& error);
    bool write(const std::uint8_t* data, std::size_t len, std::string& error);
    bool commit(std::string& error);

  private:
    void discard();

    std::FILE* file_ = nullptr;
    std::string path_, temp_;
    bool to_stdout_ = false;
};

}  // namespace quvelora::cli

#endif
