#!/usr/bin/env bash
# The static recovery against this build's own library, stripped: for every
# key size and both directions a fresh random key, its blob, and the key
# read back out of the stripped copy and the blob alone, which must be the
# key itself and must reproduce the library's ECB and CBC output. A blob of
# another table set (the identity build's) must give no key at all. Keys
# are compared, never printed.
#   static_recovery.sh STATIC_TOOL KEYBLOB_TOOL OBJCOPY LIBRARY ENCODINGS OTHER_ENCODINGS
set -euo pipefail
tool="$1" keyblob="$2" objcopy="$3" library="$4" encodings="$5" other="$6"
work="$(mktemp -d)"  # owner-only: it holds keys
trap 'rm -rf "$work"' EXIT
"$objcopy" --strip-all "$library" "$work/library.so"
if nm "$work/library.so" 2>&1 | grep -q -i "tables\|quvelora::"; then
  echo "FAIL: the stripped copy still names its tables" >&2
  exit 1
fi

failures=0
for bits in 128 192 256; do
  for direction in encrypt decrypt; do
    case="AES-$bits $direction"
    head -c $((bits / 8)) /dev/urandom | od -An -v -tx1 | tr -d ' \n' >"$work/key"
    "$keyblob" --encodings "$encodings" --direction "$direction" --key-file "$work/key" \
      --out "$work/blob" 2>/dev/null
    rm -f "$work/recovered"
    if ! "$tool" "$work/library.so" "$work/blob" --key-out "$work/recovered" >"$work/log" 2>&1; then
      echo "FAIL $case: the tool found no key or its check failed:" >&2
      grep -v '^key' "$work/log" >&2 || true
      failures=$((failures + 1))
    elif ! cmp -s "$work/key" "$work/recovered"; then
      echo "FAIL $case: the recovered key is not the key" >&2
      failures=$((failures + 1))
    elif ! grep -q "^blob: AES-$bits, ${direction}ing" "$work/log"; then
      echo "FAIL $case: the tool names the wrong key size or direction" >&2
      failures=$((failures + 1))
    else
      grep -v '^key' "$work/log" | sed "s/^/$case: /"
    fi
  done
done

# A blob of another build's table set decodes to no key schedule here.
"$keyblob" --encodings "$other" --direction encrypt --key-file "$work/key" --out "$work/blob" 2>/dev/null
rm -f "$work/recovered"
status=0
"$tool" "$work/library.so" "$work/blob" --key-out "$work/recovered" >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 1 ] || [ -e "$work/recovered" ]; then
  echo "FAIL another build's blob: status $status, not 1 without a key" >&2
  failures=$((failures + 1))
else
  echo "another build's blob: $(grep 'no key' "$work/log")"
fi
[ "$failures" -eq 0 ]
