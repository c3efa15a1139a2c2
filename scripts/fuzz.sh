#!/usr/bin/env bash
# Runs every fuzz target for longer than the test suite does, all at once,
# on the asan preset's build (built here when needed). New corpus entries go
# to BUILD_DIR/asan/fuzz/runs/<name>/corpus, findings to .../artifacts, and
# each target's log to .../fuzz.log.
#   BUILD_DIR     parent of the asan tree (default: build)
#   FUZZ_SECONDS  seconds per target (default: 600)
#   FUZZ_TARGETS  which targets (default: contract differential keyblob)
set -euo pipefail
. "$(dirname "$0")/common.sh"

dir="${BUILD_DIR:-build}/asan"
seconds="${FUZZ_SECONDS:-600}"
targets="${FUZZ_TARGETS:-contract differential keyblob}"
cmake --preset asan -B "$dir" >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target $(printf '%s_fuzzer ' $targets)

# The sanitizer options and libFuzzer flags of the fuzz tests; options
# already in the environment win.
settings="$(
  # shellcheck source=sanitizer-settings.env
  . scripts/sanitizer-settings.env
  printf '%s\n' "$ASAN_OPTIONS" "$UBSAN_OPTIONS" "$LIBFUZZER_FLAGS"
)"
{ read -r asan; read -r ubsan; read -r fuzz_flags; } <<<"$settings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-$asan}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-$ubsan}"
pids=()
for name in $targets; do
  work="$dir/fuzz/runs/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  # shellcheck disable=SC2086
  "$dir/fuzz/${name}_fuzzer" -max_total_time="$seconds" $fuzz_flags \
    -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "fuzz/corpus/$name" >"$work/fuzz.log" 2>&1 &
  pids+=("$!")
done

status=0
set -- $targets
for pid in "${pids[@]}"; do
  name="$1"
  shift
  if wait "$pid"; then result=ok; else result=FAILED; status=1; fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz/runs/$name/fuzz.log")"
  echo "$name: $result, ${runs:-?} executions in ${seconds}s (log: $dir/fuzz/runs/$name/fuzz.log)"
done
exit "$status"
