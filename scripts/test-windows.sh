#!/usr/bin/env bash
# Cross-builds the Windows DLL and the test suite with MinGW-w64 and runs the
# suite under Wine, headless. The tables come from the Linux build's
# generator and seed, so both builds must end up with the same table set.
#   BUILD_DIR          the Linux build tree (default: build)
#   WINDOWS_BUILD_DIR  the Windows build tree (default: $BUILD_DIR-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows

native="${BUILD_DIR:-build}"
win="${WINDOWS_BUILD_DIR:-$native-windows}"
jobs="$(nproc 2>/dev/null || echo 2)"

tablegen="$native/tools/quvelora-tablegen"
if [ ! -x "$tablegen" ] || [ ! -f "$native/secrets/quvelora-key-encodings.bin" ]; then
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$native" -j "$jobs" --target quvelora-tablegen quvelora_dynamic
fi
cmake -S . -B "$win" -DCMAKE_BUILD_TYPE=Release -DQUVELORA_BUILD_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
  -DQUVELORA_HOST_TABLEGEN="$(realpath "$tablegen")" \
  -DQUVELORA_TABLE_SEED_FILE="$(realpath "$native/secrets/table-seed.hex")" \
  -DQUVELORA_LINUX_KEY_ENCODINGS_FILE="$(realpath "$native/secrets/quvelora-key-encodings.bin")"
cmake --build "$win" -j "$jobs"

# One seed, one table set: a key blob made with either build's key-encoding
# file works with both libraries.
for f in generated/tables/encrypt_tables.cpp generated/tables/decrypt_tables.cpp \
         secrets/quvelora-key-encodings.bin; do
  if ! cmp -s "$native/$f" "$win/$f"; then
    echo "error: $f differs between the Linux and the Windows build" >&2
    exit 1
  fi
done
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
