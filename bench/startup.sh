#!/usr/bin/env bash
# Start-up cost: median wall time and peak memory of `quenor-cluster version` against
# `kubectl version --client`, measured in the same run, and their ratios.
# Usage: bench/startup.sh [runs]   (builds the program first when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-31}"
bin=build/src/quenor-cluster
if [ ! -x "$bin" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target quenor-cluster >/dev/null
fi
. bench/lib.sh
require_tools

# Warm the page cache for both programs.
"$bin" version >/dev/null
kubectl version --client >/dev/null 2>&1 || true

read -r ours_t ours_m < <(measure "$runs" "$bin" version)
read -r ref_t ref_m < <(measure "$runs" kubectl version --client)
echo "start-up ($runs runs)"
report "quenor-cluster version" "$ours_t" "$ours_m" "kubectl version --client" "$ref_t" "$ref_m" 0.1 0.2
