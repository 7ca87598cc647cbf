#!/usr/bin/env bash
# Cost of `quenor-cluster get` on one big cluster: 3 control-plane machines and 10 machine
# deployments of 50 machines each (503 machines, each with its infrastructure and bootstrap
# objects) on quenor-sim, against `kubectl get` of the same kinds in that namespace as JSON, in the
# same run on the same server. Also counts the requests the plug-in sends (the simulator's request
# log) for the big cluster and for a cluster of four machines: the count follows the number of
# kinds, not of machines.
# Usage: bench/get.sh [runs]   (builds the programs first when they are missing)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
. bench/lib.sh
require_programs
require_tools

work=$(mktemp -d "${TMPDIR:-/tmp}/get-bench.XXXXXX")
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" seed --state "$work/state" --clusters 0 >/dev/null
# Pace 0: a write returns once everything it set off has settled.
"$sim" serve --state "$work/state" --port 0 --pace 0 --log-requests 2>"$work/sim.log" &
SIM_PID=$!
for _ in $(seq 600); do [ -s "$work/state/address" ] && break; sleep 0.1; done
[ -s "$work/state/address" ] || { cat "$work/sim.log" >&2; exit 1; }
kc="$work/kubeconfig"
"$sim" cli-config --state "$work/state" --out "$work/cli.yaml" --kubeconfig "$kc" \
  --namespace demo >/dev/null
export QUENOR_CONFIG="$work/cli.yaml"
export HOME="$work/home"
mkdir -p "$HOME"
KC=(kubectl --kubeconfig "$kc" -n demo)

# cluster NAME CONTROL_PLANE DEPLOYMENTS REPLICAS: a class-based cluster of that shape.
cluster() {
  local deployments="" i
  for i in $(seq "$3"); do
    deployments+="      - {class: node-pool, name: np-$i, replicas: $4}
"
  done
  "${KC[@]}" apply -f - >/dev/null <<YAML
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata: {name: $1}
spec:
  clusterNetwork:
    pods: {cidrBlocks: ["192.168.0.0/16"]}
    services: {cidrBlocks: ["10.96.0.0/12"]}
    serviceDomain: cluster.local
  topology:
    classRef: {name: quenor-default}
    version: v1.31.1+corvane.1-pelmo.1
    controlPlane: {replicas: $2}
    workers:
      machineDeployments:
$deployments
    variables:
    - {name: vmClass, value: best-effort-small}
    - {name: storageClass, value: fenrow-default}
    - name: worker
      value:
        instanceType: best-effort-small
        machine: {numCPUs: 2, numCoresPerSocket: 1, diskGiB: 40, memoryMiB: 4096}
        network: {nameservers: []}
    - name: dravik
      value: {cloneMode: fullClone, datacenter: /dc0, datastore: /dc0/datastore/ds0, folder: /dc0/vm/clusters,
              network: /dc0/network/workload, resourcePool: /dc0/host/c0/Resources, storagePolicyName: "", server: dravik.fenrow.local}
    - {name: nodePoolLabels, value: []}
    - {name: nodePoolTaints, value: []}
    - {name: nodePoolVolumes, value: []}
YAML
}

# running NAME MACHINES: waits (up to ten minutes) until the cluster has that many running machines.
running() {
  local n=0
  for _ in $(seq 600); do
    n=$("${KC[@]}" get machines -l "cluster.x-k8s.io/cluster-name=$1" --no-headers 2>/dev/null | grep -c ' Running ' || true)
    [ "$n" = "$2" ] && return 0
    sleep 1
  done
  echo "cluster $1 has $n running machines, expected $2" >&2
  exit 1
}

create_start=$EPOCHREALTIME
cluster big 3 10 50
running big 503
create_end=$EPOCHREALTIME
cluster small 1 1 3
running small 4
wait_sim_idle

# requests NAME: the number of requests one `quenor-cluster get NAME` sends.
requests() {
  local before after
  before=$(wc -l <"$work/sim.log")
  "$bin" get "$1" -n demo >/dev/null 2>&1
  sleep 0.2
  after=$(wc -l <"$work/sim.log")
  echo $((after - before))
}
big_requests=$(requests big)
big_log=$(tail -n "$big_requests" "$work/sim.log")
small_requests=$(requests small)
rows=$("$bin" get big -n demo --show-group-members 2>/dev/null | grep -c '─Machine/big-' || true)
[ "$rows" = 503 ] || { echo "get --show-group-members showed $rows machines, expected 503" >&2; exit 1; }

kinds="clusters.cluster.x-k8s.io,kubeadmcontrolplanes.controlplane.cluster.x-k8s.io"
kinds+=",machinedeployments.cluster.x-k8s.io,machinesets.cluster.x-k8s.io,machines.cluster.x-k8s.io"
kinds+=",fenrowmachines.corvane.infrastructure.cluster.x-k8s.io,kubeadmconfigs.bootstrap.cluster.x-k8s.io"
objects=$("${KC[@]}" get "$kinds" -o name | wc -l)

read -r ours_t ours_m < <(measure "$runs" "$bin" get big -n demo)
read -r ref_t ref_m < <(measure "$runs" "${KC[@]}" get "$kinds" -o json)
awk -v s="$create_start" -v e="$create_end" -v o="$objects" \
  'BEGIN { printf "created cluster big (503 machines; %d objects of the seven kinds in the namespace) in %.1f s\n", o, e - s }'
echo "requests of one quenor-cluster get: $big_requests for big (503 machines), $small_requests for small (4 machines);"
echo "lists are read in pages of 500, so each 500 objects of a kind add one request. For big:"
awk '{ sub(/\?.*/, "", $2); n[$1 " " $2]++ } END { for (k in n) printf "  %2d  %s\n", n[k], k }' <<<"$big_log" | sort -k3
echo "get one cluster ($runs runs)"
report "quenor-cluster get big" "$ours_t" "$ours_m" \
  "kubectl get <seven kinds> -n demo -o json" "$ref_t" "$ref_m" 0.5 -
