// The cipher library, opened at run time by file name and used through the
// symbols it exports, exactly as a caller's program would use it. The
// function types and status codes come from the public header: declarations
// need no linking, so the command still never links against the library.
#ifndef QUVELORA_CLI_LIBRARY_H
#define QUVELORA_CLI_LIBRARY_H

#include <string>

#include "common/options.h"
#include "quvelora/exports.h"

namespace quvelora::cli {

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

    // version is the loaded library's version as its file says it: the
    // DLL's version resource on Windows, elsewhere what follows ".so." in
    // the name of the file that the library's links end at. Empty when the
    // file does not say.
    std::string version() const;

  private:
    void* symbol(const char* name) const;
    bool load(const std::string& path, std::string& error);

    void* handle_ = nullptr;
    std::string description_;
};

// library_option reads --library into `path`, empty when it is absent; an
// empty --library is an error, not the default search.
bool library_option(const tools::option_values& values, std::string& path, std::string& error);

}  // namespace quvelora::cli

#endif
