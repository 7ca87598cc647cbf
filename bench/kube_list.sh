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
. bench/lib.sh
require_tools

work=$(mktemp -d "${TMPDIR:-/tmp}/kube-list-bench.XXXXXX")
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT
start_sim "$sim" "$work/state" "$work/sim.log"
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

read -r ours_t ours_m < <(measure "$runs" "$bench" --kubeconfig "$kc")
read -r ref_t ref_m < <(measure "$runs" kubectl --kubeconfig "$kc" get clusters.cluster.x-k8s.io -A -o json)
echo "list $objects Clusters ($runs runs)"
report "kube client (kube_list_bench)" "$ours_t" "$ours_m" \
  "kubectl get clusters.cluster.x-k8s.io -A -o json" "$ref_t" "$ref_m" 0.5 0.5
