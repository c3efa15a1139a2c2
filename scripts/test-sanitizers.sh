#!/usr/bin/env bash
# Builds the library, tools and tests under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer (the CMake presets
# asan and tsan) and runs the whole test suite in each. The asan tree also
# builds the fuzz targets, and its test run fuzzes each of them for a bounded
# time from the seed corpus; any finding fails the run.
#   BUILD_DIR     parent of the sanitizer trees BUILD_DIR/asan and
#                 BUILD_DIR/tsan (default: build)
#   FUZZ_SECONDS  seconds per fuzz target in the bounded run (default: 20)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build="${BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
# Each sanitizer tree hands its tests the runtime options of
# scripts/sanitizer-settings.env itself; options set here win.
for preset in asan tsan; do
  dir="$build/$preset"
  echo "== $preset build in $dir"
  cmake --preset "$preset" -B "$dir" -DQUVELORA_FUZZ_SECONDS="${FUZZ_SECONDS:-20}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
