#!/usr/bin/env bash
# The windows configuration of the test command (scripts/test.sh); it needs
# the release build's generator and seed (cmake --workflow --preset release).
set -euo pipefail
. "$(dirname "$0")/common.sh"
bash scripts/install-deps.sh windows
cmake --workflow --preset windows
