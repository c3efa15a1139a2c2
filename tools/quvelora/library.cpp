#include "library.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef QUVELORA_LIBRARY_FILE_NAME
#error "the build passes the library's file name in QUVELORA_LIBRARY_FILE_NAME"
#endif

namespace quvelora::cli {
namespace {

// The directory of the running executable, or empty when the system does not
// say.
std::filesystem::path executable_dir() {
#if defined(_WIN32)
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(sizeof buf));
    if (n == 0 || n >= sizeof buf) return {};
    return std::filesystem::path(std::string(buf, n)).parent_path();
#else
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path();
#endif
}

std::string last_load_error() {
#if defined(_WIN32)
    return "Windows error " + std::to_string(GetLastError());
#else
    const char* message = dlerror();
    return message ? message : "unknown error";
#endif
}

// library_file_name is the file name the library is installed under (its
// SONAME on ELF systems).
const char* library_file_name() {
    return QUVELORA_LIBRARY_FILE_NAME;
}

}  // namespace

library::~library() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

bool library::load(const std::string& path, std::string& error) {
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (handle_ == nullptr) {
        error = "cannot load the library " + path + ": " + last_load_error();
        return false;
    }
    description_ = path;
#if !defined(_WIN32)
    // Messages name the file the search settled on, not just the name asked for.
    Dl_info info;
    void* probe = dlsym(handle_, kExports[0].name);
    if (probe != nullptr && dladdr(probe, &info) != 0 && info.dli_fname != nullptr)
        description_ = info.dli_fname;
#endif
    return true;
}

bool library::open(const std::string& path, std::string& error) {
    if (!path.empty()) {
        // A bare name would go through the system search; an explicit
        // --library means this very file.
        std::string explicit_path = path;
        if (std::filesystem::path(path).parent_path().empty()) explicit_path = "./" + path;
        return load(explicit_path, error);
    }
    const auto dir = executable_dir();
    if (!dir.empty()) {
        const auto beside = dir / library_file_name();
        std::error_code ec;
        if (std::filesystem::exists(beside, ec) && load(beside.string(), error)) return true;
    }
    if (load(library_file_name(), error)) return true;
    error = "cannot find the library " + std::string(library_file_name()) +
            " beside the executable or on the system's search path (use --library PATH)";
    return false;
}

void* library::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

}  // namespace quvelora::cli
