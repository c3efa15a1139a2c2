// Input and output for the streaming cipher commands.
#ifndef QUVELORA_CLI_STREAM_IO_H
#define QUVELORA_CLI_STREAM_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/files.h"

namespace quvelora::cli {

// A file given by name, or standard input for an empty name or "-"; a
// standard input that was closed when the command started is an error.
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
// "-", as tools::output_file describes: a named regular file appears only
// through commit(), so a failure never leaves a partial file under the name,
// nor any temporary file. Binary output to a terminal is refused, whether
// it is standard output or a named one (/dev/tty), and so is a standard
// output that was closed when the command started.
class output_stream {
  public:
    bool open(const std::string& path, std::string& error);
    // reserve sets aside room for at most `len` bytes, as
    // tools::output_file::reserve does.
    bool reserve(long long len, std::string& error) { return file_.reserve(len, error); }
    bool write(const std::uint8_t* data, std::size_t len, std::string& error) {
        return file_.write(data, len, error);
    }
    bool commit(std::string& error) { return file_.commit(error); }
    bool partly_written() const { return file_.partly_written(); }

  private:
    tools::output_file file_;
};

}  // namespace quvelora::cli

#endif
