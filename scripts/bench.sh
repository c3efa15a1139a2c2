#!/usr/bin/env bash
# Builds in Release and runs the throughput benchmarks of every exported
# function against the reference engine and OpenSSL, then prints the
# throughput ratios (medians of repeated runs) and draws the chart. Then it
# times the quvelora command on one large file, on one thread and on its
# default thread count (benchmarks/command_bench.py).
#
# With one of the options below it compares two builds of the library
# instead (A, the old one, against B, the new one): one process loads both
# by path and times every function for each key size at 16 B, 4 KiB and
# 1 MiB, both sides on the same inputs and key blobs, with the repetitions of
# all cases in random order. Each case runs with A and B taking turns in one
# loop, and with each side on its own; the summary leads with the median
# ratio B/A of the paired runs (scripts/bench_ab_report.py; above 1 means B
# is faster), which the machine's other work moves far less. Both libraries
# must be built with the same table seed, so that the key blobs made with
# this build's key-encoding file work with both; the benchmark checks that
# their outputs agree before it times anything.
#   --against REV            A: commit REV, exported (git archive) into a
#                            scratch tree $BUILD_DIR/bench/against-<commit>/src
#                            and built beside it with this build's seed;
#                            B: this tree, uncommitted changes included. Both
#                            stay there for the next run against REV.
#   --hardened               A: this tree; B: this tree configured with
#                            -DQUVELORA_HARDENED=ON and this build's seed,
#                            in $BUILD_DIR/bench/hardened/.
#   --against-library PATH   A: the library file PATH; B: this tree.
#   --library-a PATH --library-b PATH
#                            any two library files built with this build's
#                            seed (or, with BENCH_ENCODINGS, with the seed
#                            of that key-encoding file).
#   --path NAME              with any mode above: B is built (in
#                            $BUILD_DIR/bench/path-NAME/ when it is this
#                            tree) with -DQUVELORA_WIDEST_BULK_PATH=NAME
#                            (avx512, avx2 or single_block), so that it takes
#                            no wider bulk path than NAME on this CPU; the
#                            summary names B's path.
#   --clean                  removes the scratch trees and builds of the
#                            modes above, then exits.
# This build's seed is QUVELORA_TABLE_SEED_FILE of $BUILD_DIR/CMakeCache.txt,
# or the one the build drew into $BUILD_DIR/secrets/table-seed.hex.
#
#   BUILD_DIR          build tree, configured with the preset release
#                      (default: build/release)
#   BENCH_JOBS         parallel build jobs (default: the number of CPUs)
#   BENCH_REPETITIONS  runs of each benchmark, of which the median counts (default: 5)
#   BENCH_MIN_TIME     seconds per run (default: 0.05)
#   BENCH_FILTER       regular expression of benchmarks to run (default: all);
#                      a comparison's are named <function>/aes<bits>/<bytes>/<A|B|pair>
#   BENCH_UPDATE_DOCS  1 to draw the chart over docs/throughput.svg, the one
#                      the README shows (default: the chart stays in the build tree)
#   BENCH_CHART        where the chart goes (default: $BUILD_DIR/bench/throughput.svg,
#                      or docs/throughput.svg with BENCH_UPDATE_DOCS=1)
#   BENCH_COMMAND_MIB  size of the command's file in MiB, 0 to skip it (default: 256)
#   BENCH_COMMAND_REPETITIONS  runs of each command case (default: 3)
#   BENCH_ENCODINGS    key-encoding file for the blobs of a comparison
#                      (default: this build's)
# The raw JSON and the summary are left in $BUILD_DIR/bench/ (results.json
# and summary.txt; ab-results.json and ab-summary.txt for a comparison).
set -euo pipefail
shopt -s inherit_errexit

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
}
die() {
  echo "bench.sh: error: $*" >&2
  exit 2
}

# Paths given on the command line are taken from where the script was
# started, before it moves to the top of the tree.
mode=report against="" library_a="" library_b="" bulk_path=""
set_mode() {
  [ "$mode" = report ] || [ "$mode" = "$1" ] || die "$2 cannot be combined with --$mode"
  mode="$1"
}
need_value() {
  [ $# -ge 2 ] && [ -n "$2" ] || die "$1 needs a value"
}
existing_file() {
  [ -f "$2" ] || die "$1: no such file: $2"
  realpath "$2"
}
while [ $# -gt 0 ]; do
  case "$1" in
    --against) need_value "$@"; set_mode against "$1"; against="$2"; shift 2 ;;
    --hardened) set_mode hardened "$1"; shift ;;
    --against-library)
      need_value "$@"; set_mode against-library "$1"
      library_a="$(existing_file "$1" "$2")"; shift 2 ;;
    --library-a | --library-b)
      need_value "$@"; set_mode libraries "$1"
      if [ "$1" = --library-a ]; then library_a="$(existing_file "$1" "$2")"
      else library_b="$(existing_file "$1" "$2")"; fi
      shift 2 ;;
    --path)
      need_value "$@"
      case "$2" in avx512 | avx2 | single_block) bulk_path="$2" ;;
        *) die "--path: avx512, avx2 or single_block, not $2" ;; esac
      shift 2 ;;
    --clean) set_mode clean "$1"; shift ;;
    -h | --help) usage; exit 0 ;;
    *) die "unknown argument: $1 (see --help)" ;;
  esac
done
if [ -n "$bulk_path" ] && { [ "$mode" = report ] || [ "$mode" = libraries ] || [ "$mode" = hardened ]; }; then
  die "--path goes with --against or --against-library"
fi
if [ "$mode" = libraries ] && { [ -z "$library_a" ] || [ -z "$library_b" ]; }; then
  die "--library-a and --library-b go together"
fi
encodings_override=""
if [ -n "${BENCH_ENCODINGS:-}" ]; then
  encodings_override="$(existing_file BENCH_ENCODINGS "$BENCH_ENCODINGS")"
fi

cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/release}"
out="$build/bench"
jobs="${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}"

if [ "$mode" = clean ]; then
  rm -rf "$out"/against-* "$out"/path-* "$out/hardened" "$out/hardened.log"
  echo "Removed the comparison builds under $out"
  exit 0
fi

bash scripts/install-deps.sh
if ! command -v python3 >/dev/null 2>&1; then
  echo "Installing: python3"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends python3
fi

cmake --preset release -B "$build" >/dev/null

if [ "$mode" = report ]; then
  cmake --build "$build" -j "$jobs" --target quvelora_bench quvelora

  # A run on another machine must not silently replace the documented figures.
  case "${BENCH_UPDATE_DOCS:-0}" in
    1) default_chart=docs/throughput.svg ;;
    0) default_chart="$out/throughput.svg" ;;
    *) echo "error: BENCH_UPDATE_DOCS must be 0 or 1" >&2; exit 2 ;;
  esac
  chart="${BENCH_CHART:-$default_chart}"
  mkdir -p "$out" "$(dirname "$chart")"
  "$build/benchmarks/quvelora_bench" \
    --benchmark_filter="${BENCH_FILTER:-.}" \
    --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
    --benchmark_min_time="${BENCH_MIN_TIME:-0.05}" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/results.json" --benchmark_out_format=json >/dev/null
  python3 -B scripts/bench_report.py "$out/results.json" --chart "$chart" \
    | tee "$out/summary.txt"
  command_mib="${BENCH_COMMAND_MIB:-256}"
  if [ "$command_mib" != 0 ]; then
    echo
    python3 benchmarks/command_bench.py --cli "$build/tools/quvelora/quvelora" \
      --encodings "$(sed -n 's/^QUVELORA_KEY_ENCODINGS_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")" \
      --dir "$out/command" --mib "$command_mib" \
      --repetitions "${BENCH_COMMAND_REPETITIONS:-3}" | tee -a "$out/summary.txt"
  fi
  exit 0
fi

# --- Comparisons ----------------------------------------------------------

cmake --build "$build" -j "$jobs" --target quvelora_ab_bench quvelora_dynamic
mkdir -p "$out"

cache_value() {  # cache_value BUILD_DIR NAME: a value of that build's CMakeCache.txt
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
seed="$(cache_value "$build" QUVELORA_TABLE_SEED_FILE)"
[ -n "$seed" ] || seed="$build/secrets/table-seed.hex"
[ -f "$seed" ] || die "no table seed at $seed: configure $build first"
seed="$(realpath "$seed")"
encodings="$(cache_value "$build" QUVELORA_KEY_ENCODINGS_FILE)"
this_library="$(realpath "$build/src/libquvelora_dynamic.so")"
this_label="this tree ($(git describe --always --dirty 2>/dev/null || echo unknown))"

# build_library SOURCE BUILD LOG [CMAKE ARGS...]: configures SOURCE in BUILD
# with this build's seed and builds the library alone; prints its path.
# Its key-encoding file must equal this build's: then both table sets are
# one, and so are the blobs.
build_library() {
  local src="$1" dir="$2" log="$3"
  shift 3
  if ! { cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
           -DQUVELORA_TABLE_SEED_FILE="$seed" -DQUVELORA_BUILD_TESTS=OFF \
           -DQUVELORA_BUILD_EXAMPLES=OFF -DQUVELORA_BUILD_BENCHMARKS=OFF "$@" &&
         cmake --build "$dir" -j "$jobs" --target quvelora_dynamic; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    die "building $src in $dir failed (log: $log)"
  fi
  local their_encodings library
  their_encodings="$(cache_value "$dir" QUVELORA_KEY_ENCODINGS_FILE)"
  if [ -z "$their_encodings" ] || ! cmp -s "$their_encodings" "$encodings"; then
    die "the build in $dir made other key encodings from this build's seed: its table set differs, so one key blob cannot serve both libraries"
  fi
  library="$(find "$dir" -name libquvelora_dynamic.so -print -quit)"
  [ -n "$library" ] || die "no libquvelora_dynamic.so in $dir"
  realpath "$library"
}

case "$mode" in
  against)
    sha="$(git rev-parse --verify --quiet "$against^{commit}")" || die "--against: no commit named $against"
    scratch="$out/against-${sha:0:12}"
    # The commit's files, exported once and kept, so that the next run
    # against it rebuilds nothing; nothing is registered in the repository.
    if [ "$(cat "$scratch/src.commit" 2>/dev/null)" != "$sha" ]; then
      rm -rf "$scratch"
      mkdir -p "$scratch/src"
      git archive --format=tar "$sha" | tar -x -C "$scratch/src"
      echo "$sha" >"$scratch/src.commit"
    fi
    echo "Building $against (${sha:0:12}) in $scratch"
    library_a="$(build_library "$scratch/src" "$scratch/build" "$scratch/build.log")"
    label_a="$against (${sha:0:12})"
    library_b="$this_library" label_b="$this_label"
    ;;
  hardened)
    echo "Building this tree with -DQUVELORA_HARDENED=ON in $out/hardened"
    library_b="$(build_library . "$out/hardened" "$out/hardened.log" -DQUVELORA_HARDENED=ON)"
    grep -q '^QUVELORA_HARDENED:BOOL=ON$' "$out/hardened/CMakeCache.txt" ||
      die "this tree has no QUVELORA_HARDENED option"
    library_a="$this_library" label_a="$this_label, default"
    label_b="$this_label, QUVELORA_HARDENED=ON"
    ;;
  against-library)
    label_a="$library_a" library_b="$this_library" label_b="$this_label"
    ;;
  libraries)
    label_a="$library_a" label_b="$library_b"
    ;;
esac

# B with its bulk path capped: this tree built again beside the release tree.
if [ -n "$bulk_path" ]; then
  echo "Building this tree with -DQUVELORA_WIDEST_BULK_PATH=$bulk_path in $out/path-$bulk_path"
  library_b="$(build_library . "$out/path-$bulk_path" "$out/path-$bulk_path.log" \
                 -DQUVELORA_WIDEST_BULK_PATH="$bulk_path")"
  label_b="$label_b, bulk path at most $bulk_path"
fi

encodings_args=()
[ -z "$encodings_override" ] || encodings_args=(--encodings "$encodings_override")
"$build/benchmarks/quvelora_ab_bench" \
  --library-a "$library_a" --label-a "$label_a" \
  --library-b "$library_b" --label-b "$label_b" "${encodings_args[@]}" \
  --benchmark_filter="${BENCH_FILTER:-.}" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.05}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_format=json --benchmark_out="$out/ab-results.json" --benchmark_out_format=json \
  >/dev/null
python3 -B scripts/bench_ab_report.py "$out/ab-results.json" | tee "$out/ab-summary.txt"
