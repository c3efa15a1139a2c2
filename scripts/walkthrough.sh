#!/usr/bin/env bash
# A walk through the quvelora command: builds the library and the command in
# Release, provisions a fresh random AES-256 key for this build's table set,
# encrypts a file with CBC and PKCS#7, decrypts it, and shows that
# `openssl enc -aes-256-cbc` with the same key and IV gives the very same
# ciphertext. The key is never printed.
#   BUILD_DIR  build tree, configured with the preset release (default: build/release)
#   SIZE       bytes of the sample file (default: 3 MiB + 5, a partial block
#              after several chunks)
set -euo pipefail
. "$(dirname "$0")/common.sh"

build="${BUILD_DIR:-build/release}"
size="${SIZE:-3145733}"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target quvelora_dynamic quvelora >/dev/null

build_abs="$(cd "$build" && pwd)"
quvelora="$build_abs/tools/quvelora/quvelora"
encodings="$build_abs/secrets/quvelora-key-encodings.bin"

# Key, blobs and files live in a private directory that is removed on exit.
umask 077
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

step() { printf '\n== %s\n' "$*"; }
show() { printf '$ %s\n' "$*"; }

step "1. A random AES-256 key (kept in key.hex, owner-only, never shown) and its key blobs"
od -An -N32 -tx1 /dev/urandom | tr -d ' \n' > key.hex
for direction in encrypt decrypt; do
  show quvelora keyblob --encodings "$build/secrets/quvelora-key-encodings.bin" --direction $direction --key-file key.hex --out $direction.blob
  "$quvelora" keyblob --encodings "$encodings" --direction $direction --key-file key.hex --out $direction.blob
done
echo "encrypt.blob: $(stat -c %s encrypt.blob) bytes, decrypt.blob: $(stat -c %s decrypt.blob) bytes (AES-256)"

step "2. Encrypt a $size-byte file with CBC and PKCS#7"
head -c "$size" /dev/urandom > sample.bin
iv="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
show quvelora encrypt --mode cbc --padding pkcs7 --blob encrypt.blob --iv "$iv" --in sample.bin --out sample.enc
"$quvelora" encrypt --mode cbc --padding pkcs7 --blob encrypt.blob --iv "$iv" --in sample.bin --out sample.enc
echo "sample.enc: $(stat -c %s sample.enc) bytes"

step "3. Decrypt it and compare"
show quvelora decrypt --mode cbc --blob decrypt.blob --iv "$iv" --in sample.enc --out sample.dec
"$quvelora" decrypt --mode cbc --blob decrypt.blob --iv "$iv" --in sample.enc --out sample.dec
cmp sample.bin sample.dec
echo "sample.dec is identical to sample.bin"

step "4. The same key and IV through OpenSSL"
# The key goes to openssl on its command line (openssl enc takes no key
# file); it is a throwaway key, and it is not echoed.
show openssl enc -aes-256-cbc -K "<key.hex>" -iv "$iv" -in sample.bin -out sample.openssl
openssl enc -aes-256-cbc -K "$(cat key.hex)" -iv "$iv" -in sample.bin -out sample.openssl
sha256sum sample.enc sample.openssl
if cmp -s sample.enc sample.openssl; then
  echo "ciphertext of quvelora equals openssl enc -aes-256-cbc: yes"
else
  echo "ciphertext of quvelora equals openssl enc -aes-256-cbc: NO" >&2
  exit 1
fi

step "5. The library and this build's key-encoding file belong together"
show quvelora selftest --encodings "$build/secrets/quvelora-key-encodings.bin"
"$quvelora" selftest --encodings "$encodings"
