#!/usr/bin/env bash
# The trace-attack assessment: attacks built libraries as an outsider with
# nothing but the library file, a key blob (made by the build's key-blob tool
# from a random AES-128 key) and chosen random inputs, traced under valgrind,
# and prints which key bytes each attack recovers.
#
#   assess.sh [--traces N] [--library PATH [--encodings FILE]]
#             [--path single|bulk] [--direction encrypt|decrypt] [--seed S]
#             [--out DIR]
#
# Without --library it builds (or reuses) the release build (the preset
# release, in BUILD_DIR, default build/release), its identity library and the
# hardened build (the preset hardened, in HARDENED_BUILD_DIR, default
# build/hardened, with the release build's table seed), and assesses all
# three on both paths in both directions. With
# --library it assesses that library, provisioned with --encodings FILE
# (default: the default build's key-encoding file), next to the identity
# control. Every run also attacks each trace set against a permuted pairing
# with its inputs. The table, its data and a plot go to --out (default
# BUILD_DIR/assess). ASSESS_JOBS (default 6) caps the valgrind processes.
#
#   assess.sh --static [LIBRARY BLOB [qv_assess_static's options]]
#
# is the static recovery instead: no traces, the AES key of BLOB read out of
# LIBRARY (stripped or not) by its tables' shapes, printed with its time and
# checked on the library's output (tools/assess/static_main.cpp). Without
# LIBRARY it builds the three libraries above and prints the recovery's table
# for each, every key size and both directions (scripts/assess/static_table.sh).
# Where the build has the value tracer (qvtrace, tools/assess/valgrind: it
# needs valgrind's tool headers and libraries), every row is assessed on
# address, value and register traces; ASSESS_KINDS (for example
# "address,value") narrows that.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1-}" = "--static" ]; then
  shift
  build="${BUILD_DIR:-build/release}"
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j "${ASSESS_JOBS:-4}" --target qv_assess_static >/dev/null
  [ $# -gt 0 ] && exec "$build/tools/assess/qv_assess_static" "$@"
  hardened="${HARDENED_BUILD_DIR:-build/hardened}"
  cmake --build "$build" -j "${ASSESS_JOBS:-4}" --target quvelora_dynamic quvelora_dynamic_identity \
    quvelora-keyblob >/dev/null
  cmake --preset hardened -B "$hardened" \
    -DQUVELORA_TABLE_SEED_FILE="$(cd "$build" && pwd)/secrets/table-seed.hex" >/dev/null
  cmake --build "$hardened" -j "${ASSESS_JOBS:-4}" --target quvelora_dynamic quvelora-keyblob >/dev/null
  exec bash scripts/assess/static_table.sh "$build" "$hardened"
fi

usage() {
  echo "usage: assess.sh [--traces N] [--library PATH [--encodings FILE]] [--path single|bulk]" >&2
  echo "                 [--direction encrypt|decrypt] [--seed S] [--out DIR]" >&2
  exit 2
}

traces="" library="" path=both direction=both seed=1 out="" encodings=""
while [ $# -gt 0 ]; do
  case "$1" in
    --traces) traces="${2-}"; shift 2 || usage ;;
    --library) library="${2-}"; shift 2 || usage ;;
    --encodings) encodings="${2-}"; shift 2 || usage ;;
    --path) path="${2-}"; shift 2 || usage ;;
    --direction) direction="${2-}"; shift 2 || usage ;;
    --seed) seed="${2-}"; shift 2 || usage ;;
    --out) out="${2-}"; shift 2 || usage ;;
    -h|--help) usage ;;
    *) echo "error: unknown argument $1" >&2; usage ;;
  esac
done
case "$path" in single|bulk|both) ;; *) echo "error: --path is single or bulk, not $path" >&2; exit 2 ;; esac
case "$direction" in encrypt|decrypt|both) ;;
  *) echo "error: --direction is encrypt or decrypt, not $direction" >&2; exit 2 ;; esac
if [ -n "$traces" ] && ! [[ "$traces" =~ ^[1-9][0-9]*$ ]]; then
  echo "error: --traces wants a positive number, not $traces" >&2
  exit 2
fi
if [ -n "$library" ] && [ ! -f "$library" ]; then
  echo "error: --library $library is not a file" >&2
  exit 2
fi

bash scripts/install-deps.sh
build="${BUILD_DIR:-build/release}"
hardened="${HARDENED_BUILD_DIR:-build/hardened}"
out="${out:-$build/assess}"
jobs="${ASSESS_JOBS:-6}"
python=/usr/bin/python3  # Debian's, with python3-numpy

# The release build with its identity library, the key-blob tool and the
# assessment's driver and tracer (tools/assess).
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target quvelora_dynamic quvelora_dynamic_identity quvelora-keyblob \
  qv_assess_driver qv_assess_tracer
# The value tracer is built where valgrind's tool files are present.
valtrace="$build/tools/assess/valgrind/lib"
if cmake --build "$build" -j "$jobs" --target qvtrace >/dev/null 2>&1 \
    && [ -x "$valtrace/qvtrace-amd64-linux" ]; then
  valtrace_args=(--valtrace "$valtrace")
  [ -n "${ASSESS_KINDS:-}" ] && valtrace_args+=(--kinds "$ASSESS_KINDS")
else
  echo "assess.sh: no value tracer in $build (valgrind's tool headers missing?): addresses only" >&2
  valtrace_args=()
fi

lib_of() { echo "$1/src/libquvelora_dynamic$2.so"; }
targets=(--target "identity=$(lib_of "$build" _identity),$build/identity/identity-key-encodings.bin,$build/tools/quvelora-keyblob,256")
if [ -n "$library" ]; then
  targets+=(--target "library=$library,${encodings:-$build/secrets/quvelora-key-encodings.bin},$build/tools/quvelora-keyblob,2048")
else
  targets+=(--target "default=$(lib_of "$build" ""),$build/secrets/quvelora-key-encodings.bin,$build/tools/quvelora-keyblob,2048")
  cmake --preset hardened -B "$hardened" \
    -DQUVELORA_TABLE_SEED_FILE="$(cd "$build" && pwd)/secrets/table-seed.hex" >/dev/null
  cmake --build "$hardened" -j "$jobs" --target quvelora_dynamic quvelora-keyblob
  targets+=(--target "hardened=$(lib_of "$hardened" ""),$hardened/secrets/quvelora-key-encodings.bin,$hardened/tools/quvelora-keyblob,3000:10000")
fi

args=("${targets[@]}" --path "$path" --direction "$direction" --seed "$seed" --out "$out"
      --tracer "$build/tools/assess/qv_assess_tracer" --driver "$build/tools/assess/qv_assess_driver"
      --valgrind "$(command -v valgrind)" --jobs "$jobs" "${valtrace_args[@]}")
[ -n "$traces" ] && args+=(--traces "$traces")
"$python" scripts/assess/assess.py "${args[@]}"
