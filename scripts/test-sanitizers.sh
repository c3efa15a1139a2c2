#!/usr/bin/env bash
# The asan and tsan configurations of the test command (scripts/test.sh).
set -euo pipefail
. "$(dirname "$0")/common.sh"
for preset in asan tsan; do cmake --workflow --preset "$preset"; done
