#!/usr/bin/env bash
# Listing cost: lists 10,000 Cluster objects from quenor-sim with the kube client
# (build/bench/kube_list_bench) and with `kubectl get clusters.cluster.x-k8s.io -A -o json`, in
# the same run against the same server, and prints median wall time, median peak memory and
# their ratios (target: at most half of kubectl's time and memory).
# Usage: bench/kube_list.sh [runs] [objects]   (builds the programs first when they are missing)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
objects="${2:-10000}"
build="${BUILD_DIR:-build}"
sim="$build/sim/quenor-sim"
bench="$build/bench/kube_list_bench"
if [ ! -x "$sim" ] || [ ! -x "$bench" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target quenor-sim kube_list_bench >/dev/null
fi
command -v kubectl >/dev/null || { echo "kubectl is not on the PATH" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kube-list-bench.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" serve --state "$work/state" --port 0 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/state/address" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/state/address" ] || { echo "quenor-sim did not start" >&2; exit 1; }
kc="$work/kubeconfig"
"$sim" kubeconfig --state "$work/state" --out "$kc" >/dev/null
"$bench" --kubeconfig "$kc" --seed "$objects"

# Both programs must list every object.
count_ours=$("$bench" --kubeconfig "$kc" | grep -c '"kind": "Cluster"')
count_ref=$(kubectl --kubeconfig "$kc" get clusters.cluster.x-k8s.io -A -o json | grep -c '"kind": "Cluster"')
if [ "$count_ours" != "$objects" ] || [ "$count_ref" != "$objects" ]; then
  echo "listed $count_ours (client) and $count_ref (kubectl) objects, expected $objects" >&2
  exit 1
fi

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

read -r ours_t ours_m < <(measure "$bench" --kubeconfig "$kc")
read -r ref_t ref_m < <(measure kubectl --kubeconfig "$kc" get clusters.cluster.x-k8s.io -A -o json)
printf '%-58s %10s %12s\n' "list $objects Clusters ($runs runs)" "median s" "peak KiB"
printf '%-58s %10s %12s\n' "kube client (kube_list_bench)" "$ours_t" "$ours_m"
printf '%-58s %10s %12s\n' "kubectl get clusters.cluster.x-k8s.io -A -o json" "$ref_t" "$ref_m"
awk -v a="$ours_t" -v b="$ref_t" -v c="$ours_m" -v d="$ref_m" 'BEGIN {
  tr = (b > 0) ? a / b : 0; mr = (d > 0) ? c / d : 0;
  printf "ratio (client/kubectl): time %.3f, memory %.3f (target <= 0.5 each)\n", tr, mr }'
