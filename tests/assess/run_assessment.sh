#!/usr/bin/env bash
# Runs the assessment for CTest: exits 77 (skipped) when valgrind or Debian's
# numpy is missing, else with the assessment's status.
#   run_assessment.sh ASSESS_PY OUT_DIR ARGS...
set -euo pipefail
script="$1" out="$2"
shift 2
valgrind="$(command -v valgrind || true)"
if [ -z "$valgrind" ] || ! /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  echo "skipped: the assessment needs valgrind and python3-numpy"
  exit 77
fi
rm -rf "$out"
exec /usr/bin/python3 "$script" --out "$out" --valgrind "$valgrind" "$@"
