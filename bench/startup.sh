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
command -v kubectl >/dev/null || { echo "kubectl is not on the PATH" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }

# Prints "median_seconds median_peak_kib" over $runs runs of the given command. Wall time comes
# from the shell's microsecond clock; peak resident memory from /usr/bin/time in separate runs.
measure() {
  local out start end mem
  out=$(for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    end=$EPOCHREALTIME
    mem=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)
    awk -v s="$start" -v e="$end" -v m="$mem" 'BEGIN { printf "%.6f %d\n", e - s, m }'
  done)
  local t m
  t=$(printf '%s\n' "$out" | awk '{print $1}' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  m=$(printf '%s\n' "$out" | awk '{print $2}' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$t $m"
}

# Warm the page cache for both programs.
"$bin" version >/dev/null
kubectl version --client >/dev/null 2>&1 || true

read -r ours_t ours_m < <(measure "$bin" version)
read -r ref_t ref_m < <(measure kubectl version --client)
printf '%-32s %12s %14s\n' "command ($runs runs)" "median s" "peak KiB"
printf '%-32s %12s %14s\n' "quenor-cluster version" "$ours_t" "$ours_m"
printf '%-32s %12s %14s\n' "kubectl version --client" "$ref_t" "$ref_m"
awk -v a="$ours_t" -v b="$ref_t" -v c="$ours_m" -v d="$ref_m" 'BEGIN {
  tr = (b > 0) ? a / b : 0; mr = (d > 0) ? c / d : 0;
  printf "ratio (ours/kubectl): time %.3f (target <= 0.1), memory %.3f (target <= 0.2)\n", tr, mr }'
