// The cipher library, opened at run time by file name and used through the
// symbols it exports, exactly as a caller's program would use it.
#ifndef QUVELORA_CLI_LIBRARY_H
#define QUVELORA_CLI_LIBRARY_H

#include <cstdint>
#include <string>

namespace quvelora::cli {

using ecb_function = std::int32_t (*)(const std::uint8_t* in, std::int32_t in_len,
                                      std::uint8_t* out, std::int32_t* out_len,
                                      std::int32_t key_bits, const std::uint8_t* key_blob);
using cbc_function = std::int32_t (*)(const std::uint8_t* in, std::int32_t in_len,
                                      std::uint8_t* out, std::int32_t* out_len,
                                      std::int32_t key_bits, const std::uint8_t* key_blob,
                                      const std::uint8_t* iv);

// Status codes of the library, repeated here because the command never links
// against it.
inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kErrNullPointer = 0x10001000;
inline constexpr std::int32_t kErrKeyBits = 0x10001001;
inline constexpr std::int32_t kErrOutputTooSmall = 0x10001002;
inline constexpr std::int32_t kErrLengthNotMultiple = 0x10001003;
inline constexpr std::int32_t kErrInvalidLength = 0x10001004;
inline constexpr std::int32_t kErrBadPadding = 0x10001005;

// The file name the library is installed under (its SONAME on ELF systems).
const char* library_file_name();

class library {
  public:
    library() = default;
    ~library();
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    // open loads `path` when it is not empty; otherwise the library file
    // beside the running executable, and failing that the library name
    // through the system's search (which includes the executable's run
    // path). False with a one-line message in `error`.
    bool open(const std::string& path, std::string& error);

    // function returns the exported symbol `name`, or null when missing.
    template <typename Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }

    // The file that was loaded, for messages.
    const std::string& description() const { return description_; }

  private:
    void* symbol(const char* name) const;
    bool load(const std::string& path, std::string& error);

    void* handle_ = nullptr;
    std::string description_;
};

}  // namespace quvelora::cli

#endif
