#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Runs apt-get as root (directly, or through sudo when that is available).
#   install-deps.sh [windows]   windows: also the MinGW-w64 cross compiler,
#                               Wine, GoogleTest's sources, and the MSVC-style
#                               consumer's clang, lld-link, llvm-dlltool and
#                               OpenSSL to compare with
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev)
if [ "${1-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64 wine64 googletest clang lld llvm openssl)
fi
# The Python binding's tests: pytest, the reference AES, numpy arrays as
# buffers, a virtual environment that pip installs the package into
# offline, and mypy for the strict type check.
packages+=(python3 python3-pytest python3-cryptography python3-numpy python3-venv python3-pip
  python3-setuptools python3-wheel python3-mypy)
# clang and its runtimes: the sanitizer builds and the libFuzzer targets.
packages+=(clang libclang-rt-14-dev)
# valgrind: the trace-attack assessment (scripts/assess.sh) and its test.
packages+=(valgrind)
# Mono's C# compiler and runtime: the .NET binding and its tests, which use
# the platform's AES and spans (mscorlib), processes (System) and LINQ
# (System.Core).
packages+=(mono-mcs mono-runtime libmono-corlib4.5-cil libmono-system4.0-cil
           libmono-system-core4.0-cil)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "error: missing packages (${missing[*]}) and no root to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
