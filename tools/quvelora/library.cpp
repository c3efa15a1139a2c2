/*
 * Finds, loads and queries the cipher library at run time. The search in open hands each candidate
 * to load, which keeps the system's handle and the name of the file behind it. Symbol lookup uses
 * that handle, and version reads the file or its name, so both give an empty result until a load
 * has succeeded. The destructor releases the handle, so function pointers taken from a library
 * object must not be used after it is gone.
 */
#include "library.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/command_line.h"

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
    // On truncation the call returns the full buffer size, so that value counts as failure too; a
    // cut path would name the wrong directory.
    if (n == 0 || n >= sizeof buf) return {};
    return std::filesystem::path(std::string(buf, n)).parent_path();
#else
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Where this link cannot be read, the empty path makes open go straight to the system's
    // search.
    if (ec) return {};
    return self.parent_path();
#endif
}

// Call this directly after the failing call: later system calls may replace the Windows code, and
// dlerror clears its message once read.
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
    // RTLD_NOW resolves every function reference here, so an incomplete library fails with a
    // message now and not in the middle of a cipher call. RTLD_LOCAL keeps its symbols out of the
    // lookups of other modules.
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
    // Any address inside the library would do, since dladdr maps it back to its file. Without one,
    // the name asked for stays. version also depends on this, because it would resolve a bare name
    // against the current directory.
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
        // With ec given, exists does not throw; a directory that cannot be examined counts as
        // having no library, and the search goes on.
        if (std::filesystem::exists(beside, ec) && load(beside.string(), error)) return true;
    }
    if (load(library_file_name(), error)) return true;
    error = "cannot find the library " + std::string(library_file_name()) +
            " beside the executable or on the system's search path (use --library PATH)";
    return false;
}

std::string library::version() const {
    if (handle_ == nullptr) return {};
#if defined(_WIN32)
    // The fixed part of the version resource, found by its signature so that
    // no version.dll is needed.
    const HMODULE module = static_cast<HMODULE>(handle_);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const auto* data = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    const DWORD size = found != nullptr ? SizeofResource(module, found) : 0;
    // The bound keeps all four words inside the resource, and a null or short resource ends in an
    // empty version.
    for (DWORD at = 0; data != nullptr && at + 16 <= size; at += 4) {
        std::uint32_t word[4];
        std::memcpy(word, data + at, sizeof word);
        if (word[0] != 0xFEEF04BDu) continue;
        // Each half word is one number: 0x00020005 followed by 0x00010000 gives "2.5.1". The low
        // half of the last word is left out.
        return std::to_string(word[2] >> 16) + "." + std::to_string(word[2] & 0xFFFF) + "." +
               std::to_string(word[3] >> 16);
    }
    return {};
#else
    std::error_code ec;
    const auto file = std::filesystem::canonical(description_, ec);
    if (ec) return {};
    const std::string name = file.filename().string();
    const std::size_t so = name.find(".so.");
    // For a file named libx.so.1.4.2 this gives "1.4.2"; a name ending in ".so" has no match and
    // gives an empty version.
    return so == std::string::npos ? std::string() : name.substr(so + 4);
#endif
}

bool library_option(const tools::option_values& values, std::string& path, std::string& error) {
    if (values.given("--library") && values.value("--library").empty())
        return tools::failed(error, "--library needs a file name");
    path = values.value("--library");
    return true;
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
