#!/usr/bin/env bash
# End-to-end test of the worker-capacity commands against quenor-sim and its controllers:
# `scale` of a class-based cluster's workers (spread over its deployments) and control plane
# with the machines converging, `node-pool set` of a new pool from examples/node-pool.yaml, a
# change of its replicas and labels, `node-pool delete`, the same on the legacy kind, the
# capacity warning before a change that goes on, every refusal leaving the object's
# resourceVersion as it was, and a conflicting write ending in the API's conflict.
# Usage: workers_test.sh QUENOR_CLUSTER QUENOR_SIM EXAMPLES_DIR
set -uo pipefail

BIN="${1:?usage: workers_test.sh QUENOR_CLUSTER QUENOR_SIM EXAMPLES_DIR}"
SIM="${2:?usage: workers_test.sh QUENOR_CLUSTER QUENOR_SIM EXAMPLES_DIR}"
EXAMPLES="${3:?usage: workers_test.sh QUENOR_CLUSTER QUENOR_SIM EXAMPLES_DIR}"
source "$(dirname "$0")/../lib.sh"
e2e_require_kubectl
e2e_init workers-e2e
export HOME="$WORK/home"
mkdir -p "$HOME"
unset KUBECONFIG

"$SIM" seed --state "$STATE" --clusters 0 --demo >/dev/null
start_server --pace 50ms
"$SIM" cli-config --state "$STATE" --out "$WORK/cli.yaml" --kubeconfig "$WORK/kubeconfig" \
  --namespace demo >/dev/null
export QUENOR_CONFIG="$WORK/cli.yaml"
K=(kubectl --kubeconfig "$WORK/kubeconfig" -n demo)

# wait_for NAME WANT SECONDS -- command...: polls the command until it prints WANT.
wait_for() {
  local name="$1" want="$2" limit="$3" got=""
  shift 4
  local end=$((SECONDS + limit))
  while :; do
    got="$("$@" 2>/dev/null)"
    [ "$got" = "$want" ] && break
    [ $SECONDS -ge $end ] && break
    sleep 0.2
  done
  expect_eq "$name" "$want" "$got"
}
field() { "${K[@]}" get "$1" "$2" -o jsonpath="$3"; }
rv() { field "$1" "$2" '{.metadata.resourceVersion}'; }
replicas() { field cluster "$1" '{.spec.topology.controlPlane.replicas} {.spec.topology.workers.machineDeployments[*].replicas}'; }
spec_of() {
  "${K[@]}" get "$1" "$2" -o json |
    python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin)["spec"], sort_keys=True))'
}
# Running machines of a cluster: "<control plane> <deployment>=<count> ..." (deployments by
# their topology name).
machines() {
  "${K[@]}" get machines -l "cluster.x-k8s.io/cluster-name=$1" -o json | python3 -c '
import collections, json, sys
cp, md = 0, collections.Counter()
for m in json.load(sys.stdin)["items"]:
    if m.get("status", {}).get("phase") != "Running" or m["metadata"].get("deletionTimestamp"):
        continue
    labels = m["metadata"].get("labels", {})
    if "cluster.x-k8s.io/control-plane" in labels:
        cp += 1
    else:
        md[labels.get("topology.cluster.x-k8s.io/deployment-name", "?")] += 1
print(cp, " ".join(f"{k}={v}" for k, v in sorted(md.items())))'
}
# settle KIND NAME: waits until the controllers stop writing the object. A full write of an
# object the controllers are still updating would meet the conflict it is meant to meet.
settle() {
  local last="" now end=$((SECONDS + 30))
  while [ $SECONDS -lt $end ]; do
    now="$(rv "$1" "$2")"
    [ -n "$now" ] && [ "$now" = "$last" ] && return 0
    last="$now"
    sleep 0.4
  done
  echo "note: $1 $2 kept changing"
}
pool_rows() { "$BIN" node-pool list "$1" | awk 'NR > 1 {print $1, $4, $5}' | sort | tr '\n' ';'; }

# ---- clusters: three deployments, one deployment, a single node ----
cluster_doc() {  # NAME CONTROL_PLANE POOL=REPLICAS...
  local name="$1" cp="$2"
  shift 2
  cat <<EOT
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata: {name: $name, namespace: demo}
spec:
  clusterNetwork:
    pods: {cidrBlocks: ["192.168.0.0/16"]}
    services: {cidrBlocks: ["10.96.0.0/12"]}
  topology:
    classRef: {name: quenor-default}
    version: v1.31.1+corvane.1-pelmo.1
    controlPlane: {replicas: $cp}
    workers:
      machineDeployments:
EOT
  local pool
  for pool in "$@"; do
    cat <<EOT
      - class: node-pool
        name: ${pool%=*}
        replicas: ${pool#*=}
        metadata: {annotations: {run.quenor.corvane.com/resolve-os-image: os-name=debian}}
EOT
  done
  sed -n '/^    variables:/,$p' "$EXAMPLES/cluster.yaml"
}
{ cluster_doc three 1 np-1=1 np-2=1 np-3=1; echo ---; cluster_doc one 1 np-1=2; echo ---
  cluster_doc single 1; } >"$WORK/clusters.yaml"
"${K[@]}" apply -f "$WORK/clusters.yaml" >/dev/null
all_up() { echo "$(machines three)|$(machines one)|$(machines single)"; }
wait_for "clusters come up" "1 np-1=1 np-2=1 np-3=1|1 np-1=2|1 " 120 -- all_up

# ---- refusals: each leaves the object's resourceVersion as it was ----
COUNTS="Error: incorrect machine counts provided. Machine count value for control-plane and workers must be greater than 0"
refused() {  # NAME KIND OBJECT WANT_STDOUT WANT_STDERR -- command...
  local name="$1" kind="$2" obj="$3" out="$4" err="$5" before
  shift 6
  before="$(rv "$kind" "$obj")"
  check "$name" 1 "$out" "$err" -- "$@"
  expect_eq "$name: $kind $obj unchanged" "$before" "$(rv "$kind" "$obj")"
}
for c in three one single; do settle cluster "$c"; done
settle mostrikubernetescluster demo-legacy
refused "scale without counts" cluster three "" "$COUNTS" -- "$BIN" scale three
refused "scale with a negative count" cluster three "" "$COUNTS" -- "$BIN" scale three -w -2 -c 3
refused "scale fewer workers than deployments" cluster three "" \
  "Error: new worker count must be greater than or equal to the number of machine deployments. worker count: 2, machine deployment count: 3" \
  -- "$BIN" scale three -w 2
refused "scale an unknown pool" cluster three "" "Error: could not find node pool with name nope" \
  -- "$BIN" scale three -w 4 -p nope -c 3
SHORT="Warning: For clusters attached to Quenor Automation, VMClass replicas may be insufficient. In aggregate this equates to at least 4 vCPU and 8 GB of RAM allocated to your HARLO cluster. add 4 more vCPU AND add 8Gi memory"
refused "scale a single-node cluster" cluster single "$SHORT" \
  "Error: Operation not supported for single node clusters" -- "$BIN" scale single -c 3
# Without the pool the cluster would have no workers: the capacity check says so first.
refused "delete the last pool" cluster one "$SHORT" "Error: unable to delete last node pool" \
  -- "$BIN" node-pool delete one -n np-1
refused "delete an unknown pool" cluster three "" "Error: could not find node pool nope to delete" \
  -- "$BIN" node-pool delete three -n nope
printf 'name: np-2\nreplicas: 2\n' >"$WORK/np-2.yaml"
refused "a base for an existing pool" cluster three "" \
  "Error: cannot specify a base machine deployment when updating a node pool" \
  -- "$BIN" node-pool set three -f "$WORK/np-2.yaml" --base-machine-deployment np-1
printf 'name: np-9\nreplicas: 2\n' >"$WORK/np-9.yaml"
refused "a missing base" cluster three "" "Error: can not find the base machine deployment" \
  -- "$BIN" node-pool set three -f "$WORK/np-9.yaml" --base-machine-deployment np-8
refused "a new pool without class and resolver" cluster three "" \
  "Error: workerClass and mkrResolver are required for new node pools without a baseMachineDeployment" \
  -- "$BIN" node-pool set three -f "$WORK/np-9.yaml"
printf 'name: np-9\nreplica: 2\n' >"$WORK/typo.yaml"
refused "a misspelt key" cluster three "" "Error: Could not parse file contents: unknown key \"replica\"" \
  -- "$BIN" node-pool set three -f "$WORK/typo.yaml"
check "a file that does not exist" 1 "" "Error: unable to find file $WORK/none.yaml" \
  -- "$BIN" node-pool set three -f "$WORK/none.yaml"
check "list a pool of a missing cluster" 1 "" "Error: cluster doesn't exist" -- "$BIN" node-pool list nope
refused "legacy: workers without a pool name" mostrikubernetescluster demo-legacy "" \
  "Error: unable to scale workers nodes for cluster \"demo-legacy\" in namespace \"demo\" , please specify the node pool name" \
  -- "$BIN" scale demo-legacy -w 3 -c 3
refused "legacy: an unknown pool" mostrikubernetescluster demo-legacy "" \
  "Error: unable to scale workers nodes for workload cluster demo-legacy: could not find node pool with name nope" \
  -- "$BIN" scale demo-legacy -w 3 -p nope -c 3
refused "legacy: delete the last pool" mostrikubernetescluster demo-legacy "" \
  "Error: cannot delete last worker node pool in cluster" -- "$BIN" node-pool delete demo-legacy -n workers

# ---- scale a class-based cluster ----
SCALED="Workload cluster 'three' is being scaled"
settle cluster three
check "scale seven workers" 0 "" "$SCALED" -- "$BIN" scale three -w 7
expect_eq "spread 3, 2, 2 over the deployments" "1 3 2 2" "$(replicas three)"
wait_for "the machines follow" "1 np-1=3 np-2=2 np-3=2" 60 -- machines three
wait_for "node-pool list shows the counts" "np-1 3 3;np-2 2 2;np-3 2 2;" 30 -- pool_rows three
settle cluster three
check "scale the control plane" 0 "" "$SCALED" -- "$BIN" scale three -c 3
expect_eq "only the control plane changed" "3 3 2 2" "$(replicas three)"
wait_for "three control-plane machines" "3 np-1=3 np-2=2 np-3=2" 60 -- machines three
settle cluster three
check "scale one named pool" 0 "" "$SCALED" -- "$BIN" scale three -w 1 -p np-1
expect_eq "only that pool changed" "3 1 2 2" "$(replicas three)"
wait_for "the pool shrinks" "3 np-1=1 np-2=2 np-3=2" 60 -- machines three

# The capacity warning comes first, on standard output, and the scale goes on.
settle cluster one
check "scale below the minimum warns and goes on" 0 \
  "Warning: For clusters attached to Quenor Automation, VMClass replicas may be insufficient. In aggregate this equates to at least 4 vCPU and 8 GB of RAM allocated to your HARLO cluster. add 2 more vCPU AND add 4Gi memory" \
  "Workload cluster 'one' is being scaled" -- "$BIN" scale one -w 1
expect_eq "the pool went down to one" "1 1" "$(replicas one)"

# ---- a conflicting write: the API's conflict, exit 1, nothing written ----
settle cluster three
cat >"$STATE/faults.json" <<'EOT'
{"rules": [{"method": "PUT", "path": "/apis/cluster.x-k8s.io/*/namespaces/demo/clusters/three", "conflict": true, "times": 1}]}
EOT
refused "a conflicting write" cluster three "" \
  "Error: error while creating object for \"cluster.x-k8s.io/v1beta2, Kind=Cluster\" demo/three: Operation cannot be fulfilled on clusters.cluster.x-k8s.io \"three\": the object has been modified; please apply your changes to the latest version and try again" \
  -- "$BIN" scale three -w 9
expect_eq "no count changed" "3 1 2 2" "$(replicas three)"
rm -f "$STATE/faults.json"

# ---- a node pool added, changed and removed ----
settle cluster three
SPEC_BEFORE="$(spec_of cluster three)"
check "add the example pool" 0 "" "Cluster update for node pool 'np-gpu' completed successfully" \
  -- "$BIN" node-pool set three -f "$EXAMPLES/node-pool.yaml"
expect_eq "its topology entry" \
  'node-pool 2 os-name=ubuntu [{"name":"nodePoolLabels","value":[{"key":"workload","value":"gpu"}]},{"name":"nodePoolTaints","value":[{"effect":"NoSchedule","key":"dedicated","value":"gpu"}]},{"name":"vmClass","value":"best-effort-large"},{"name":"storageClass","value":"fenrow-default"},{"name":"nodePoolVolumes","value":[{"capacity":{"storage":"50Gi"},"mountPath":"/var/lib/scratch","name":"scratch"}]}]' \
  "$(field cluster three '{.spec.topology.workers.machineDeployments[3].class} {.spec.topology.workers.machineDeployments[3].replicas} {.spec.topology.workers.machineDeployments[3].metadata.annotations.run\.quenor\.corvane\.com/resolve-os-image} {.spec.topology.workers.machineDeployments[3].variables.overrides}')"
wait_for "its machines run" "3 np-1=1 np-2=2 np-3=2 np-gpu=2" 60 -- machines three
wait_for "node-pool list shows it" "np-1 1 1;np-2 2 2;np-3 2 2;np-gpu 2 2;" 30 -- pool_rows three
"$BIN" node-pool list three -o yaml >"$WORK/pools.yaml"
expect_eq "-o yaml: whole MachineDeployment objects" "4 4" \
  "$(grep -c '^  kind: MachineDeployment$' "$WORK/pools.yaml") $(grep -c '^    clusterName: three$' "$WORK/pools.yaml")"
expect_eq "-o json: named after the pools" "np-1 np-2 np-3 np-gpu" \
  "$("$BIN" node-pool list three -o json | python3 -c 'import json, sys; print(*sorted(m["metadata"]["name"] for m in json.load(sys.stdin)))')"

printf 'name: np-gpu\nreplicas: 3\nlabels:\n  workload: ml\n  team: a\n' >"$WORK/np-gpu.yaml"
settle cluster three
check "change its replicas and labels" 0 "" "Cluster update for node pool 'np-gpu' completed successfully" \
  -- "$BIN" node-pool set three -f "$WORK/np-gpu.yaml"
expect_eq "labels replaced by key, replicas set" \
  '3 [{"key":"workload","value":"ml"},{"key":"team","value":"a"}]' \
  "$(field cluster three '{.spec.topology.workers.machineDeployments[3].replicas} {.spec.topology.workers.machineDeployments[3].variables.overrides[0].value}')"
wait_for "three machines in the pool" "3 np-1=1 np-2=2 np-3=2 np-gpu=3" 60 -- machines three
settle cluster three
check "delete it" 0 "" "Node pool 'np-gpu' is being deleted" -- "$BIN" node-pool delete three -n np-gpu
expect_eq "the other pools and the variables are as before" "$SPEC_BEFORE" "$(spec_of cluster three)"
wait_for "its machines go" "3 np-1=1 np-2=2 np-3=2" 60 -- machines three

# ---- the legacy kind ----
LEGACY_BEFORE="$(spec_of mostrikubernetescluster demo-legacy)"
check "legacy: scale control plane and a pool" 0 "" \
  "$(printf '%s\n' "Successfully scaled control plane for cluster demo-legacy" "Successfully scaled workers for cluster demo-legacy" "Workload cluster 'demo-legacy' is being scaled")" \
  -- "$BIN" scale demo-legacy -c 3 -w 3 -p workers
expect_eq "legacy: counts written" "3 3" \
  "$(field mostrikubernetescluster demo-legacy '{.spec.topology.controlPlane.replicas} {.spec.topology.nodePools[0].replicas}')"
wait_for "legacy: the machines follow" "3 workers=3" 60 -- machines demo-legacy
cat >"$WORK/extra.yaml" <<'EOT'
name: extra
replicas: 1
vmClass: best-effort-medium
storageClass: fenrow-default
labels: {tier: batch}
mkr: {reference: {name: v1.30.5---corvane.1-pelmo.1}}
EOT
settle mostrikubernetescluster demo-legacy
check "legacy: add a pool" 0 "" "Cluster update for node pool 'extra' completed successfully" \
  -- "$BIN" node-pool set demo-legacy -f "$WORK/extra.yaml"
wait_for "legacy: its machine runs" "3 extra=1 workers=3" 60 -- machines demo-legacy
wait_for "legacy: node-pool list shows it" "extra 1 1;workers 3 3;" 30 -- pool_rows demo-legacy
printf 'name: extra\nreplicas: 2\n' >"$WORK/extra-2.yaml"
settle mostrikubernetescluster demo-legacy
check "legacy: change its replicas" 0 "" "Cluster update for node pool 'extra' completed successfully" \
  -- "$BIN" node-pool set demo-legacy -f "$WORK/extra-2.yaml"
wait_for "legacy: two machines" "3 extra=2 workers=3" 60 -- machines demo-legacy
settle mostrikubernetescluster demo-legacy
check "legacy: delete it" 0 "" "Node pool 'extra' is being deleted" \
  -- "$BIN" node-pool delete demo-legacy -n extra
expect_eq "legacy: only the scaled counts differ" \
  "$(sed 's/"replicas": 1/"replicas": 3/; s/"replicas": 2/"replicas": 3/' <<<"$LEGACY_BEFORE")" \
  "$(spec_of mostrikubernetescluster demo-legacy)"
wait_for "legacy: its machines go" "3 workers=3" 60 -- machines demo-legacy

if [ "$FAILURES" -gt 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
