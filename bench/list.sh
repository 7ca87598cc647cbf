#!/usr/bin/env bash
# Listing cost end to end: `quenor-cluster list -A` over N seeded clusters (each with a control
# plane, two machine deployments and five machines) on quenor-sim, against
# `kubectl get clusters.cluster.x-k8s.io -A` in the same run on the same server. The plug-in
# reads four lists and derives each cluster's status; kubectl reads one.
# Usage: bench/list.sh [runs] [clusters]   (builds the programs first when they are missing)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
clusters="${2:-2000}"
. bench/lib.sh
require_programs
require_tools

work=$(mktemp -d "${TMPDIR:-/tmp}/list-bench.XXXXXX")
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT

seed_start=$EPOCHREALTIME
"$sim" seed --state "$work/state" --clusters "$clusters" >/dev/null
seed_end=$EPOCHREALTIME
start_sim "$sim" "$work/state" "$work/sim.log"
wait_sim_idle
kc="$work/kubeconfig"
"$sim" kubeconfig --state "$work/state" --out "$kc" --context sim >/dev/null
cat >"$work/cli.yaml" <<YAML
contexts:
- name: sim
  contextType: kubernetes
  clusterOpts:
    endpoint: $(cat "$work/state/address")
    path: $kc
    context: sim
currentContext:
  kubernetes: sim
YAML
export QUENOR_CONFIG="$work/cli.yaml"
export HOME="$work/home"
mkdir -p "$HOME"

# Both programs must see every cluster (one header line each).
listed_ours=$(("$("$bin" list -A | wc -l)" - 1))
listed_ref=$(("$(kubectl --kubeconfig "$kc" get clusters.cluster.x-k8s.io -A | wc -l)" - 1))
if [ "$listed_ours" != "$clusters" ] || [ "$listed_ref" != "$clusters" ]; then
  echo "listed $listed_ours (plug-in) and $listed_ref (kubectl) clusters, expected $clusters" >&2
  exit 1
fi
machines=$(kubectl --kubeconfig "$kc" get machines.cluster.x-k8s.io -A --no-headers | wc -l)
deployments=$(kubectl --kubeconfig "$kc" get machinedeployments.cluster.x-k8s.io -A --no-headers | wc -l)

read -r ours_t ours_m < <(measure "$runs" "$bin" list -A)
read -r ref_t ref_m < <(measure "$runs" kubectl --kubeconfig "$kc" get clusters.cluster.x-k8s.io -A)
awk -v s="$seed_start" -v e="$seed_end" -v c="$clusters" -v m="$machines" -v d="$deployments" \
  'BEGIN { printf "seeded %d clusters (%d machine deployments, %d machines) in %.1f s\n", c, d, m, e - s }'
echo "list every cluster ($runs runs)"
report "quenor-cluster list -A" "$ours_t" "$ours_m" \
  "kubectl get clusters.cluster.x-k8s.io -A" "$ref_t" "$ref_m" 0.5 0.5
