# Build-wide hardening and the optional sanitizer and fuzzing builds (the
# options are in QuveloraOptions.cmake).
#
# QUVELORA_SANITIZE    empty, "address;undefined" or "thread": the whole build
#                      (library, tools and tests) is instrumented.
# QUVELORA_BUILD_FUZZERS  adds libFuzzer coverage instrumentation everywhere so
#                      that the fuzz targets in fuzz/ see into the library.
#
# On Linux every binary gets a stack protector, _FORTIFY_SOURCE in optimised
# builds, stack clash protection, full RELRO, immediate binding and a
# non-executable stack; tests/hardening checks the result in the ELF files.
# These are the only place those flags are set.
#
# With MinGW GCC every object is assembled with unaligned vector moves only:
# GCC assumes 32-byte aligned stack slots when it spills AVX registers, but
# Win64 only aligns the stack to 16 bytes, so an aligned spill would fault.
# It is set here and not in the toolchain file so that a build with its own
# CMAKE_CXX_FLAGS, or a native MinGW build, keeps it too.
include(CheckPIESupported)
check_pie_supported()

set(QUVELORA_FORTIFY OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  add_link_options("LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack")
  # Fortified libc calls need the optimiser's object sizes, and the
  # sanitizers check the same accesses more precisely on their own.
  if(NOT QUVELORA_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    set(QUVELORA_FORTIFY ON)
  endif()
endif()

if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wa,-muse-unaligned-vector-move)
endif()

if(QUVELORA_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "QUVELORA_SANITIZE is for GCC and Clang builds")
  endif()
  list(JOIN QUVELORA_SANITIZE "," sanitizers)
  add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${sanitizers})
  if("undefined" IN_LIST QUVELORA_SANITIZE)
    # A report must fail the test that caused it, not scroll past.
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

if(QUVELORA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUVELORA_BUILD_FUZZERS needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
