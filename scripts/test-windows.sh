#!/usr/bin/env bash
# Cross-builds the Windows DLL and the test suite with MinGW-w64 and runs the
# suite under Wine, headless. The tables come from the Linux build's
# generator and seed, so both builds must end up with the same table set.
#   BUILD_DIR          the Linux build tree (default: build)
#   WINDOWS_BUILD_DIR  the Windows build tree (default: $BUILD_DIR-windows)
#   JOBS               parallel build and test jobs (default: all CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows

native="${BUILD_DIR:-build}"
win="${WINDOWS_BUILD_DIR:-$native-windows}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# cached TREE NAME: the value of NAME in the build tree's CMake cache.
cached() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

[ -f "$native/CMakeCache.txt" ] || cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release
# The seed and the key-encoding file are wherever that build keeps them: its
# own QUVELORA_TABLE_SEED_FILE, or the seed it drew into its tree.
seed="$(cached "$native" QUVELORA_TABLE_SEED_FILE)"
[ -n "$seed" ] || seed="$native/secrets/table-seed.hex"
encodings="$(cached "$native" QUVELORA_KEY_ENCODINGS_FILE)"
[ -n "$encodings" ] || encodings="$native/secrets/quvelora-key-encodings.bin"
tablegen="$native/tools/quvelora-tablegen"
if [ ! -x "$tablegen" ] || [ ! -f "$encodings" ]; then
  cmake --build "$native" -j "$jobs" --target quvelora-tablegen quvelora_dynamic
fi
for f in "$seed" "$encodings"; do
  if [ ! -f "$f" ]; then
    echo "error: $f, named by $native/CMakeCache.txt, does not exist" >&2
    exit 1
  fi
done
cmake -S . -B "$win" -DCMAKE_BUILD_TYPE=Release -DQUVELORA_BUILD_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
  -DQUVELORA_HOST_TABLEGEN="$(realpath "$tablegen")" \
  -DQUVELORA_TABLE_SEED_FILE="$(realpath "$seed")" \
  -DQUVELORA_LINUX_KEY_ENCODINGS_FILE="$(realpath "$encodings")"
cmake --build "$win" -j "$jobs"

# One seed, one table set: a key blob made with either build's key-encoding
# file works with both libraries.
same() {
  if ! cmp -s "$1" "$2"; then
    echo "error: $1 and $2 differ: the Linux and the Windows build have other tables" >&2
    exit 1
  fi
}
for f in generated/tables/encrypt_tables.cpp generated/tables/decrypt_tables.cpp; do
  same "$native/$f" "$win/$f"
done
same "$encodings" "$(cached "$win" QUVELORA_KEY_ENCODINGS_FILE)"
echo "Linux and Windows builds share one table set"

# Every Wine start costs seconds: keep one Wine server up for the whole run
# (one already up from an earlier run serves as well). wineboot makes the
# prefix the first time and starts Wine's background services every time,
# with their output in a log: services started by a test program would keep
# its output pipe, and so CTest, waiting until the server stops.
wine="$win/wine-run.sh"
prefix="$win/wine-prefix"
boot=(wineboot)
[ -d "$prefix" ] || { mkdir -m 700 "$prefix" && boot=(wineboot -i); }
"$wine" --wineserver -p </dev/null >"$win/wineserver.log" 2>&1 || true
trap '"$wine" --wineserver -k || true' EXIT
if ! "$wine" "${boot[@]}" </dev/null >"$win/wineboot.log" 2>&1; then
  cat "$win/wineboot.log" >&2
  exit 1
fi
ctest --test-dir "$win" --output-on-failure -j "$jobs"
