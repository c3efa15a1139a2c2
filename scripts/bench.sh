#!/usr/bin/env bash
# Builds in Release and runs the throughput benchmarks of every exported
# function against the reference engine and OpenSSL, then prints the
# throughput ratios (medians of repeated runs) and draws the chart. Then it
# times the quvelora command on one large file, on one thread and on its
# default thread count (benchmarks/command_bench.py).
#   BUILD_DIR          build tree (default: build)
#   BENCH_REPETITIONS  runs of each benchmark, of which the median counts (default: 5)
#   BENCH_MIN_TIME     seconds per run (default: 0.05)
#   BENCH_FILTER       regular expression of benchmarks to run (default: all)
#   BENCH_UPDATE_DOCS  1 to draw the chart over docs/throughput.svg, the one
#                      the README shows (default: the chart stays in the build tree)
#   BENCH_CHART        where the chart goes (default: $BUILD_DIR/bench/throughput.svg,
#                      or docs/throughput.svg with BENCH_UPDATE_DOCS=1)
#   BENCH_COMMAND_MIB  size of the command's file in MiB, 0 to skip it (default: 256)
#   BENCH_COMMAND_REPETITIONS  runs of each command case (default: 3)
# The raw JSON and the summary are left in $BUILD_DIR/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! command -v python3 >/dev/null 2>&1; then
  echo "Installing: python3"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends python3
fi

build="${BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUVELORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target quvelora_bench quvelora

out="$build/bench"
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
python3 scripts/bench_report.py "$out/results.json" --chart "$chart" \
  | tee "$out/summary.txt"
command_mib="${BENCH_COMMAND_MIB:-256}"
if [ "$command_mib" != 0 ]; then
  echo
  python3 benchmarks/command_bench.py --cli "$build/tools/quvelora/quvelora" \
    --encodings "$(sed -n 's/^QUVELORA_KEY_ENCODINGS_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")" \
    --dir "$out/command" --mib "$command_mib" \
    --repetitions "${BENCH_COMMAND_REPETITIONS:-3}" | tee -a "$out/summary.txt"
fi
