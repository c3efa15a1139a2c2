#!/usr/bin/env bash
# Builds everything in Release and runs the whole test suite, then the
# hardened build's engine and mode tests (in BUILD_DIR/hardened), the same
# suite under the sanitizers with bounded fuzz runs (scripts/test-sanitizers.sh)
# and the Windows DLL under Wine (scripts/test-windows.sh).
#   BUILD_DIR  build tree (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build="${BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUVELORA_BUILD_TESTS=ON -DQUVELORA_STATIC_LIBRARY=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
# The hardened build (-DQUVELORA_HARDENED=ON) from the same seed file, so
# that its tables and key blobs are the default build's: only its engine
# tests, every exported function against OpenSSL, and the stack, heap and
# concurrency checks of the library.
hardened="$build/hardened"
seed="$(sed -n 's/^QUVELORA_TABLE_SEED_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ -n "$seed" ] || seed="$build/secrets/table-seed.hex"
cmake -S . -B "$hardened" -DCMAKE_BUILD_TYPE=Release -DQUVELORA_BUILD_TESTS=ON \
  -DQUVELORA_HARDENED=ON -DQUVELORA_BUILD_BENCHMARKS=OFF -DQUVELORA_BUILD_EXAMPLES=OFF \
  -DQUVELORA_TABLE_SEED_FILE="$(realpath "$seed")"
cmake --build "$hardened" -j "$jobs" --target engine_tests modes_tests hardening_tests heap_tests
for t in engine_tests modes_tests hardening/hardening_tests hardening/heap_tests; do
  "$hardened/tests/$t"
done
bash scripts/test-sanitizers.sh
bash scripts/test-windows.sh
