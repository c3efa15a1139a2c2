# Sourced by the scripts that build: moves to the top of the tree, installs
# what building and testing need (scripts/install-deps.sh) and sets `jobs`,
# the parallel build jobs (JOBS, default: all CPUs).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
