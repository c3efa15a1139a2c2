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
# The runtime options of the presets' test steps (CMakePresets.json); ctest
# cannot take a preset and another build tree at once.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
for preset in asan tsan; do
  dir="$build/$preset"
  echo "== $preset build in $dir"
  cmake --preset "$preset" -B "$dir" -DQUVELORA_FUZZ_SECONDS="${FUZZ_SECONDS:-20}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
