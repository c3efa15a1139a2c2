#!/usr/bin/env bash
# The test command: every configuration of CMakePresets.json configured,
# built and tested in build/<preset>, in this order (each later one takes the
# release build's table seed, and the windows build its generator):
#   release   Release with the static library, benchmarks and examples: the
#             whole suite
#   hardened  QUVELORA_HARDENED=ON with the release build's seed: its engine
#             and mode tests and the library's stack, heap and concurrency
#             checks
#   asan      AddressSanitizer and UndefinedBehaviorSanitizer, with bounded
#             fuzz runs (cmake --preset asan -DQUVELORA_FUZZ_SECONDS=N sets
#             their length)
#   tsan      ThreadSanitizer
#   windows   the DLL and the suite cross-built with MinGW-w64, run under
#             Wine, and checked to share the release build's table set
#   windows-hardened
#             the hardened DLL from the same seed under Wine: its engine
#             and mode tests, the DLL checks, and its randomness (resolved
#             once; the abort without advapi32)
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL (default: all CPUs)
# set the parallel build and test jobs.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bash scripts/install-deps.sh windows
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$jobs}"
for preset in release hardened asan tsan windows windows-hardened; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done
