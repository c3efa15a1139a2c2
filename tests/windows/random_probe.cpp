// A Windows program that makes 16-byte ECB calls of the library it links:
// `random_probe COUNT` makes COUNT calls after one to warm up and prints
// the time per call. random_once.cmake runs it under Wine with the loader's
// log on, to count how often a library is loaded, and with advapi32
// disabled, where a hardened DLL must abort at its first call. It links
// nothing but the library and the C runtime, so that no library of its own
// keeps advapi32 loaded: a load per call would show in the log. Whether
// the bytes are right is the engine and mode tests' business; any blob
// does here.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quvelora_dynamic.h"

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
    if (count < 1) {
        std::fprintf(stderr, "usage: random_probe COUNT (at least 1)\n");
        return 2;
    }
    std::uint8_t blob[QUVELORA_DYNAMIC_KEY_BLOB_BYTES(128)];
    for (std::size_t i = 0; i < sizeof blob; ++i) blob[i] = static_cast<std::uint8_t>(i * 37);
    std::uint8_t block[16] = {};
    auto call = [&] {
        std::int32_t out_len = 16;
        return quvelora_dynamic_ecb_encrypt(block, 16, block, &out_len, 128, blob) == STATUS_OK;
    };
    if (!call()) {
        std::fprintf(stderr, "random_probe: the first call failed\n");
        return 1;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (long i = 0; i < count; ++i) {
        if (!call()) {
            std::fprintf(stderr, "random_probe: call %ld failed\n", i + 1);
            return 1;
        }
    }
    QueryPerformanceCounter(&end);
    const double us = 1e6 * static_cast<double>(end.QuadPart - start.QuadPart) /
                      static_cast<double>(frequency.QuadPart) / static_cast<double>(count);
    std::printf("%ld calls of 16 bytes: %.2f us per call\n", count, us);
    return 0;
}
