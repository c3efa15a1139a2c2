# Every option and setting of the build, with its default. The top-level
# CMakeLists.txt includes this first, right after project(). As another
# project's subproject (add_subdirectory) only the library and the tools are
# built unless asked for, and our warnings do not fail the parent's build.
# The presets in CMakePresets.json are the configurations the test command
# runs.

# The build type is the parent's when there is one.
if(PROJECT_IS_TOP_LEVEL AND NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# What is built.
option(QUVELORA_BUILD_TESTS "Build the test suite" ${PROJECT_IS_TOP_LEVEL})
option(QUVELORA_BUILD_EXAMPLES "Build the example programs" ${PROJECT_IS_TOP_LEVEL})
option(QUVELORA_BUILD_FUZZERS "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
option(QUVELORA_STATIC_LIBRARY
       "Also build and install the static library libquvelora_dynamic.a (Linux)" OFF)

# How the library is built.
option(QUVELORA_HARDENED
       "Hide every call's blocks among random decoys in the vector transform (same tables, blobs and outputs)"
       OFF)
set(QUVELORA_SANITIZE "" CACHE STRING
    "Sanitizers for the whole build: empty, \"address;undefined\" or \"thread\"")
set(QUVELORA_WIDEST_BULK_PATH avx512 CACHE STRING
    "The widest bulk path the default build takes where the CPU has it: avx512, avx2 or single_block (scripts/bench.sh --path compares paths with it)")
set_property(CACHE QUVELORA_WIDEST_BULK_PATH PROPERTY STRINGS avx512 avx2 single_block)
option(QUVELORA_WARNINGS_AS_ERRORS
       "Fail the build on a warning in this project's code (default: only when it is the top-level project)"
       ${PROJECT_IS_TOP_LEVEL})

# Benchmarks measure the machine they run on, so cross builds skip them, and
# an instrumented build would only measure its sanitizer.
if(CMAKE_CROSSCOMPILING OR NOT PROJECT_IS_TOP_LEVEL OR QUVELORA_SANITIZE)
  set(quvelora_bench_default OFF)
else()
  set(quvelora_bench_default ON)
endif()
option(QUVELORA_BUILD_BENCHMARKS "Build the benchmarks (run by scripts/bench.sh)"
       ${quvelora_bench_default})
unset(quvelora_bench_default)

# The table set and the programs that make it.
set(QUVELORA_TABLE_SEED_FILE "" CACHE FILEPATH
    "File of 64 hex digits that seeds this build's table set (default: a fresh seed in the build tree)")
set(QUVELORA_HOST_TABLEGEN "" CACHE FILEPATH
    "quvelora-tablegen built for the build machine, for cross builds")

# The Windows cross build's checks against the Linux build of the same seed.
set(QUVELORA_LINUX_KEY_ENCODINGS_FILE "" CACHE FILEPATH
    "Key-encoding file of a Linux build with the same table seed")
set(QUVELORA_LINUX_TABLES_DIR "" CACHE PATH
    "Generated tables (generated/tables) of that Linux build, which must equal this build's")

# Test settings.
set(QUVELORA_FUZZ_SECONDS 20 CACHE STRING "Seconds each bounded fuzz test runs")
set(QUVELORA_PYTHON "" CACHE FILEPATH
    "Python 3 with pytest, cryptography and numpy for the binding's tests (default: found)")
set(QUVELORA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, built for the target in cross builds")
