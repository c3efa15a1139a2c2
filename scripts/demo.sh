#!/usr/bin/env bash
# The main job end to end: builds the library in Release, provisions a fresh
# random AES key for this build's table set, and encrypts and decrypts a
# sample buffer through the library loaded by name, checked against OpenSSL.
#   BUILD_DIR  build tree, configured with the preset release (default: build/release)
#   KEY_BITS   128, 192 or 256 (default: 128)
set -euo pipefail
. "$(dirname "$0")/common.sh"

build="${BUILD_DIR:-build/release}"
key_bits="${KEY_BITS:-128}"
case "$key_bits" in
  128|192|256) ;;
  *) echo "error: KEY_BITS must be 128, 192 or 256" >&2; exit 2 ;;
esac
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target quvelora_dynamic quvelora-keyblob quvelora-demo

# The key and its blobs live in a private directory that is removed on exit.
umask 077
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
od -An -N"$((key_bits / 8))" -tx1 /dev/urandom | tr -d ' \n' > "$work/key.hex"

encodings="$build/secrets/quvelora-key-encodings.bin"
for direction in encrypt decrypt; do
  "$build/tools/quvelora-keyblob" --encodings "$encodings" --direction "$direction" \
    --key-file "$work/key.hex" --out "$work/$direction.blob"
done
echo "Provisioned a random AES-$key_bits key: $(stat -c %s "$work/encrypt.blob")-byte key blobs"

LD_LIBRARY_PATH="$PWD/$build/src${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  "$build/examples/quvelora-demo" --library libquvelora_dynamic.so.0 \
  --key-file "$work/key.hex" --encrypt-blob "$work/encrypt.blob" --decrypt-blob "$work/decrypt.blob"
