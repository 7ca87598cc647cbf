#!/usr/bin/env bash
# End-to-end test of `quenor-cluster list` against quenor-sim: clusters in every status word in
# two namespaces, each output format, namespace selection, a Tessaly context, odd values (far
# timestamps, label values that look like numbers or dates), and the failures an operator meets
# (no context, missing kubeconfig, server down, server errors, escape sequences in a server's
# message, a full disk).
# Usage: list_test.sh QUENOR_CLUSTER QUENOR_SIM
set -uo pipefail

BIN="${1:?usage: list_test.sh QUENOR_CLUSTER QUENOR_SIM}"
SIM="${2:?usage: list_test.sh QUENOR_CLUSTER QUENOR_SIM}"
source "$(dirname "$0")/../lib.sh"
e2e_require_kubectl
e2e_init list-e2e
export HOME="$WORK/home"
mkdir -p "$HOME"

# The fixture objects are written as a platform would leave them: no controllers move them.
start_server --no-controllers
"$SIM" kubeconfig --state "$STATE" --out "$WORK/kubeconfig" --context sim --namespace ns-b >/dev/null
cat >"$WORK/cli.yaml" <<YAML
contexts:
- name: sim
  contextType: kubernetes
  clusterOpts:
    endpoint: $(cat "$STATE/address")
    path: $WORK/kubeconfig
    context: sim
currentContext:
  kubernetes: sim
YAML
export QUENOR_CONFIG="$WORK/cli.yaml"
KC=(kubectl --kubeconfig "$WORK/kubeconfig")

# ---- fixture: one cluster per status word, in two namespaces ----
ago() { date -u -d "-$1 min" '+%Y-%m-%d %H:%M:%S +0000 UTC'; }

cluster() {  # name ns phase initialized(true|false) [annotation-operation minutes-ago]
  local name=$1 ns=$2 phase=$3 init=$4 op=${5:-} age=${6:-}
  local annotations=""
  if [ -n "$op" ]; then
    annotations="  annotations:
    PELMOOperationInfo: '{\\\"Operation\\\":\\\"$op\\\",\\\"OperationStartTimestamp\\\":\\\"x\\\",\\\"OperationTimeout\\\":600}'
    PELMOOperationLastObservedTimestamp: '$(ago "$age")'"
  fi
  "${KC[@]}" apply -f - >/dev/null <<YAML
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata:
  name: $name
  namespace: $ns
  labels:
    run.quenor.corvane.com/mkr: v1.31.1---corvane.1-pelmo.1
$annotations
YAML
  "${KC[@]}" patch cluster "$name" -n "$ns" --subresource=status --type merge -p \
    "{\"status\":{\"phase\":\"$phase\",\"initialization\":{\"infrastructureProvisioned\":$init,\"controlPlaneInitialized\":$init}}}" >/dev/null
}

control_plane() {  # cluster ns replicas ready
  "${KC[@]}" apply -f - >/dev/null <<YAML
apiVersion: controlplane.cluster.x-k8s.io/v1beta2
kind: KubeadmControlPlane
metadata:
  name: $1-cp
  namespace: $2
  labels: {cluster.x-k8s.io/cluster-name: $1}
spec:
  replicas: $3
  version: v1.31.1+corvane.1-pelmo.1
  machineTemplate:
    spec:
      infrastructureRef: {apiGroup: corvane.infrastructure.cluster.x-k8s.io, kind: FenrowMachineTemplate, name: $1-cp}
YAML
  "${KC[@]}" patch kubeadmcontrolplane "$1-cp" -n "$2" --subresource=status --type merge -p \
    "{\"status\":{\"replicas\":$3,\"readyReplicas\":$4,\"upToDateReplicas\":$4}}" >/dev/null
}

workers() {  # cluster ns replicas ready
  "${KC[@]}" apply -f - >/dev/null <<YAML
apiVersion: cluster.x-k8s.io/v1beta2
kind: MachineDeployment
metadata:
  name: $1-md-0
  namespace: $2
  labels: {cluster.x-k8s.io/cluster-name: $1}
spec:
  clusterName: $1
  replicas: $3
  template:
    spec:
      clusterName: $1
      bootstrap: {dataSecretName: $1-md-0}
      infrastructureRef: {apiGroup: corvane.infrastructure.cluster.x-k8s.io, kind: FenrowMachineTemplate, name: $1-md-0}
YAML
  "${KC[@]}" patch machinedeployment "$1-md-0" -n "$2" --subresource=status --type merge -p \
    "{\"status\":{\"replicas\":$3,\"readyReplicas\":$4,\"upToDateReplicas\":$4}}" >/dev/null
}

machine() {  # cluster ns name version
  "${KC[@]}" apply -f - >/dev/null <<YAML
apiVersion: cluster.x-k8s.io/v1beta2
kind: Machine
metadata:
  name: $3
  namespace: $2
  labels: {cluster.x-k8s.io/cluster-name: $1}
spec:
  clusterName: $1
  version: $4
  bootstrap: {dataSecretName: $3}
  infrastructureRef: {apiGroup: corvane.infrastructure.cluster.x-k8s.io, kind: FenrowMachine, name: $3}
YAML
}

"${KC[@]}" create namespace ns-a >/dev/null
"${KC[@]}" create namespace ns-b >/dev/null
for spec in "run ns-a" "upd ns-a" "upd-stalled ns-a" "del ns-b"; do
  set -- $spec
  cluster "$1" "$2" Provisioned true
  control_plane "$1" "$2" 1 1
  workers "$1" "$2" 2 2
  machine "$1" "$2" "$1-cp-0" v1.31.1+corvane.1-pelmo.1
  machine "$1" "$2" "$1-md-0-a" v1.31.1+corvane.1-pelmo.1
done
machine upd ns-a upd-md-0-b v1.30.2+corvane.1-pelmo.1
machine upd-stalled ns-a upd-stalled-md-0-b v1.30.2+corvane.1-pelmo.1
cluster upd-stalled ns-a Provisioned true Upgrade 20
cluster del ns-b Deleting true
cluster new ns-b Provisioning false
cluster new-stalled ns-b Provisioning false Create 11

TABLE_ALL="  NAME         NAMESPACE  STATUS         CONTROLPLANE  WORKERS  KUBERNETES                 KUBERNETESRELEASE            
  run          ns-a       running        1/1           2/2      v1.31.1+corvane.1-pelmo.1  v1.31.1---corvane.1-pelmo.1  
  upd          ns-a       updating       1/1           2/2      v1.31.1+corvane.1-pelmo.1  v1.31.1---corvane.1-pelmo.1  
  upd-stalled  ns-a       updateStalled  1/1           2/2      v1.31.1+corvane.1-pelmo.1  v1.31.1---corvane.1-pelmo.1  
  del          ns-b       deleting       1/1           2/2      v1.31.1+corvane.1-pelmo.1  v1.31.1---corvane.1-pelmo.1  
  new          ns-b       creating                     0/0                                 v1.31.1---corvane.1-pelmo.1  
  new-stalled  ns-b       createStalled                0/0                                 v1.31.1---corvane.1-pelmo.1  "
check "list -A: every status, sorted by namespace then name" 0 "$TABLE_ALL" "" -- "$BIN" list -A

TABLE_A="  NAME         NAMESPACE  STATUS         CONTROLPLANE  WORKERS  KUBERNETES                 KUBERNETESRELEASE            
  run          ns-a       running        1/1           2/2      v1.31.1+corvane.1-pelmo.1  v1.31.1---corvane.1-pelmo.1  
  upd          ns-a       updating       1/1           2/2      v1.31.1+corvane.1-pelmo.1  v1.31.1---corvane.1-pelmo.1  
  upd-stalled  ns-a       updateStalled  1/1           2/2      v1.31.1+corvane.1-pelmo.1  v1.31.1---corvane.1-pelmo.1  "
check "list -n ns-a" 0 "$TABLE_A" "" -- "$BIN" list -n ns-a
check "list --namespace=ns-a -o table" 0 "$TABLE_A" "" -- "$BIN" list --namespace=ns-a -o table
check "-A ignores -n" 0 "$TABLE_ALL" "" -- "$BIN" list -A -n ns-a

# Without -n the kubeconfig context's namespace (ns-b) is used.
TABLE_B="  NAME         NAMESPACE  STATUS         CONTROLPLANE  WORKERS  KUBERNETES                 KUBERNETESRELEASE            
  del          ns-b       deleting       1/1           2/2      v1.31.1+corvane.1-pelmo.1  v1.31.1---corvane.1-pelmo.1  
  new          ns-b       creating                     0/0                                 v1.31.1---corvane.1-pelmo.1  
  new-stalled  ns-b       createStalled                0/0                                 v1.31.1---corvane.1-pelmo.1  "
check "list uses the kubeconfig context namespace" 0 "$TABLE_B" "" -- "$BIN" list

"${KC[@]}" create namespace ns-one >/dev/null
cluster solo ns-one Provisioned true
control_plane solo ns-one 3 2
JSON='[
  {
    "name": "solo",
    "namespace": "ns-one",
    "status": "updating",
    "controlplane": "2/3",
    "workers": "0/0",
    "kubernetes": "v1.31.1+corvane.1-pelmo.1",
    "kubernetesrelease": "v1.31.1---corvane.1-pelmo.1",
    "labels": {
      "run.quenor.corvane.com/mkr": "v1.31.1---corvane.1-pelmo.1"
    }
  }
]'
check "-o json: whole records with the eight keys" 0 "$JSON" "" -- "$BIN" list -n ns-one -o json
YAML_OUT='- name: solo
  namespace: ns-one
  status: updating
  controlplane: 2/3
  workers: 0/0
  kubernetes: v1.31.1+corvane.1-pelmo.1
  kubernetesrelease: v1.31.1---corvane.1-pelmo.1
  labels:
    run.quenor.corvane.com/mkr: v1.31.1---corvane.1-pelmo.1'
check "-o yaml" 0 "$YAML_OUT" "" -- "$BIN" list -n ns-one -o yaml
LISTTABLE='  NAME:                 solo
  NAMESPACE:            ns-one
  STATUS:               updating
  CONTROLPLANE:         2/3
  WORKERS:              0/0
  KUBERNETES:           v1.31.1+corvane.1-pelmo.1
  KUBERNETESRELEASE:    v1.31.1---corvane.1-pelmo.1'
check "-o listtable" 0 "$LISTTABLE" "" -- "$BIN" list -n ns-one -o listtable
check "an empty namespace prints the header only" 0 \
  "  NAME  NAMESPACE  STATUS  CONTROLPLANE  WORKERS  KUBERNETES  KUBERNETESRELEASE  " "" \
  -- "$BIN" list -n default
check "an empty namespace in json is an empty list" 0 "[]" "" -- "$BIN" list -n default -o json

# ---- a Tessaly namespace context ----
cat >"$WORK/tessaly.yaml" <<YAML
contexts:
- name: team-a
  contextType: tessaly
  clusterOpts: {endpoint: "$(cat "$STATE/address")", path: "$WORK/kubeconfig", context: sim}
  additionalMetadata: {namespaceName: ns-a}
currentContext:
  tessaly: team-a
YAML
check "Tessaly context lists its namespace" 0 "$TABLE_A" "" -- env QUENOR_CONFIG="$WORK/tessaly.yaml" "$BIN" list
check "Tessaly context with --namespace default" 0 "$TABLE_A" "" -- env QUENOR_CONFIG="$WORK/tessaly.yaml" "$BIN" list -n default
check "Tessaly context refuses another namespace" 1 "" \
  "Error: the namespace: ns-a in the current context is not the same as the input namespace: ns-b" \
  -- env QUENOR_CONFIG="$WORK/tessaly.yaml" "$BIN" list -n ns-b
check "Tessaly context with -A lists every namespace" 0 "$TABLE_ALL
  solo         ns-one     updating       2/3           0/0      v1.31.1+corvane.1-pelmo.1  v1.31.1---corvane.1-pelmo.1  " "" \
  -- env QUENOR_CONFIG="$WORK/tessaly.yaml" "$BIN" list -A

# ---- odd values a platform may hold ----
# Observation times beyond any real range follow the stall rule, and label values that a YAML 1.1
# reader takes for a date, a number or a boolean are quoted in -o yaml.
"${KC[@]}" create namespace ns-odd >/dev/null
odd_cluster() {  # name observed-timestamp
  "${KC[@]}" apply -f - >/dev/null <<YAML
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata:
  name: $1
  namespace: ns-odd
  annotations:
    PELMOOperationInfo: '{"Operation":"Create","OperationTimeout":600}'
    PELMOOperationLastObservedTimestamp: '$2'
YAML
}
odd_cluster long-ago "1600-01-01 00:00:00 +0000 UTC"
odd_cluster far-ahead "9999-12-31 23:59:59 +0000 UTC"
"${KC[@]}" label cluster far-ahead -n ns-odd date=2024-01-01 count=1_000 bits=0b101 \
  digits=190_20_30 answer=yes switch=on hex=0x1f power=1e3 >/dev/null
ODD_TABLE="  NAME       NAMESPACE  STATUS         CONTROLPLANE  WORKERS  KUBERNETES  KUBERNETESRELEASE  
  far-ahead  ns-odd     creating                     0/0                                     
  long-ago   ns-odd     createStalled                0/0                                     "
check "observations in the years 9999 and 1600" 0 "$ODD_TABLE" "" -- "$BIN" list -n ns-odd
"${KC[@]}" delete cluster long-ago -n ns-odd >/dev/null
ODD_YAML='- name: far-ahead
  namespace: ns-odd
  status: creating
  controlplane: ""
  workers: 0/0
  kubernetes: ""
  kubernetesrelease: ""
  labels:
    answer: "yes"
    bits: "0b101"
    count: "1_000"
    date: "2024-01-01"
    digits: "190_20_30"
    hex: "0x1f"
    power: "1e3"
    switch: "on"'
check "-o yaml quotes what a YAML 1.1 reader would not read as text" 0 "$ODD_YAML" "" \
  -- "$BIN" list -n ns-odd -o yaml

# ---- failures ----
check "no current context" 1 "" "Error: no current context set" \
  -- env QUENOR_CONFIG="$WORK/absent.yaml" "$BIN" list
printf 'contexts: [\n' >"$WORK/broken.yaml"
check "malformed configuration file" 1 "" \
  "Error: failed to construct struct from config data: yaml: line 2: end of sequence flow not found" \
  -- env QUENOR_CONFIG="$WORK/broken.yaml" "$BIN" list
sed "s|path: .*|path: $WORK/missing-kubeconfig|" "$WORK/cli.yaml" >"$WORK/missing.yaml"
check "missing kubeconfig" 1 "" \
  "Error: unable to get current management cluster configuration: error while getting clustername from kubeconfig: failed to load kubeconfig file from \"$WORK/missing-kubeconfig\": open $WORK/missing-kubeconfig: no such file or directory" \
  -- env QUENOR_CONFIG="$WORK/missing.yaml" "$BIN" list
sed "s|server: .*|server: https://127.0.0.1:1|" "$WORK/kubeconfig" >"$WORK/down-kubeconfig"
sed "s|path: .*|path: $WORK/down-kubeconfig|" "$WORK/cli.yaml" >"$WORK/down.yaml"
check "server down" 1 "" \
  "Error: unable to get cluster client while listing kubernetes clusters: unable to get client: Failed to invoke API on cluster : Get \"https://127.0.0.1:1/version\": dial tcp 127.0.0.1:1: connect: connection refused" \
  -- env QUENOR_CONFIG="$WORK/down.yaml" "$BIN" list -A
echo '{"rules":[{"method":"GET","path":"/apis/cluster.x-k8s.io/v1beta2/clusters","status":500,"reason":"InternalError","message":"etcd is unhappy"}]}' >"$STATE/faults.json"
check "server answers 500" 1 "" \
  "Error: unable to retrieve combined cluster info: unable to get list of clusters: failed to list ClusterList: etcd is unhappy" \
  -- "$BIN" list -A
echo '{"rules":[{"method":"GET","path":"/apis/cluster.x-k8s.io/v1beta2/machines","status":403,"reason":"Forbidden","message":"machines.cluster.x-k8s.io is forbidden: User \"dev\" cannot list resource \"machines\""}]}' >"$STATE/faults.json"
check "list of machines forbidden" 1 "" \
  "Error: unable to retrieve combined cluster info: unable to get list of Machine objects: failed to list MachineList: machines.cluster.x-k8s.io is forbidden: User \"dev\" cannot list resource \"machines\"" \
  -- "$BIN" list -A
printf '%s' '{"rules":[{"method":"GET","path":"/apis/cluster.x-k8s.io/v1beta2/clusters","status":403,"reason":"Forbidden","message":"denied \u001b[31mRED\u001b[0m \u001b]0;pwned\u0007 \u009b2J\rhidden"}]}' >"$STATE/faults.json"
check "escape sequences in a server message reach the terminal escaped" 1 "" \
  'Error: unable to retrieve combined cluster info: unable to get list of clusters: failed to list ClusterList: denied \x1b[31mRED\x1b[0m \x1b]0;pwned\a \u009b2J\rhidden' \
  -- "$BIN" list -A
rm -f "$STATE/faults.json"
check "a table into a full disk" 1 "" "Error: write /dev/stdout: no space left on device" \
  -- sh -c '"$0" list -A >/dev/full' "$BIN"

if [ "$FAILURES" -gt 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
