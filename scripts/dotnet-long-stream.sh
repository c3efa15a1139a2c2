#!/usr/bin/env bash
# Runs the .NET binding's long-stream case by hand on a longer stream than
# the test command's 32 MiB: CryptoStream over the binding against the
# platform's Aes, CBC with PKCS#7 and AES-256, compared by SHA-256, both
# directions. It runs the test program as CTest would, with that test's
# environment, in a build tree that has the binding built.
#   scripts/dotnet-long-stream.sh [MIB [BUILD_DIR]]   (defaults 1024, build/release)
set -euo pipefail
mib=${1:-1024}
build=${2:-build/release}
test=dotnet_binding_agrees_with_platform_aes
# CTest knows the command and the environment; its JSON listing gives both.
mapfile -t lines < <(ctest --test-dir "$build" -R "^${test}\$" --show-only=json-v1 | python3 -c '
import json, sys
test = json.load(sys.stdin)["tests"][0]
for p in test["properties"]:
    if p["name"] == "ENVIRONMENT":
        print("\n".join(p["value"]))
print("--")
print("\n".join(test["command"]))')
environment=()
for i in "${!lines[@]}"; do
  if [[ ${lines[$i]} == -- ]]; then
    command=("${lines[@]:$((i + 1))}")
    break
  fi
  environment+=("${lines[$i]}")
done
echo "$(date -u '+%F %T UTC'), load $(cut -d' ' -f1-3 /proc/loadavg), ${mib} MiB"
env "${environment[@]}" QUVELORA_STREAM_MIB="$mib" QUVELORA_TEST_FILTER="MiB CryptoStream" \
  "${command[@]}"
