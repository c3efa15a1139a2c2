#!/usr/bin/env bash
# Builds everything in Release and runs the whole test suite, then the same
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
bash scripts/test-sanitizers.sh
bash scripts/test-windows.sh
