#!/usr/bin/env bash
# The static recovery's table: for each build (the release build's default
# and identity libraries, the hardened build), each key size and direction,
# a fresh random key and its blob, and the key read back out of a stripped
# copy of the library and the blob alone by qv_assess_static (median of
# RUNS runs, default 21), checked against the key and, by the tool, against
# the library's ECB and CBC output. Keys are compared, never printed.
#   static_table.sh RELEASE_BUILD_DIR HARDENED_BUILD_DIR [RUNS]
set -euo pipefail
build="$1" hardened="$2" runs="${3:-21}"
tool="$build/tools/assess/qv_assess_static"
work="$(mktemp -d)"  # owner-only: it holds keys
trap 'rm -rf "$work"' EXIT

echo "| build | key | direction | key recovered | library output = OpenSSL | median time (ms, $runs runs) |"
echo "|---|---|---|---|---|---|"
failures=0
for name in default identity hardened; do
  case "$name" in
    default) lib="$build/src/libquvelora_dynamic.so" enc="$build/secrets/quvelora-key-encodings.bin"
             keyblob="$build/tools/quvelora-keyblob" ;;
    identity) lib="$build/src/libquvelora_dynamic_identity.so"
              enc="$build/identity/identity-key-encodings.bin" keyblob="$build/tools/quvelora-keyblob" ;;
    hardened) lib="$hardened/src/libquvelora_dynamic.so"
              enc="$hardened/secrets/quvelora-key-encodings.bin" keyblob="$hardened/tools/quvelora-keyblob" ;;
  esac
  strip -o "$work/library.so" "$lib"
  for bits in 128 192 256; do
    for direction in encrypt decrypt; do
      head -c $((bits / 8)) /dev/urandom | od -An -v -tx1 | tr -d ' \n' >"$work/key"
      "$keyblob" --encodings "$enc" --direction "$direction" --key-file "$work/key" \
        --out "$work/blob" 2>/dev/null
      rm -f "$work/found"
      status=0
      "$tool" "$work/library.so" "$work/blob" --key-out "$work/found" --runs "$runs" \
        >"$work/log" 2>&1 || status=$?
      same=no
      [ "$status" -eq 0 ] && cmp -s "$work/key" "$work/found" && same=yes
      checked=no
      grep -q "match OpenSSL" "$work/log" && checked=yes
      time="$(sed -n 's/^recovery time: \([0-9.]*\) ms.*/\1/p' "$work/log")"
      echo "| $name | AES-$bits | $direction | $same | $checked | ${time:--} |"
      [ "$same" = yes ] && [ "$checked" = yes ] || failures=$((failures + 1))
    done
  done
done
[ "$failures" -eq 0 ]
