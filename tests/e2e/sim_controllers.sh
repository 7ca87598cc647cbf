#!/usr/bin/env bash
# End-to-end tests of quenor-sim's controllers through real clients.
#   sim_controllers.sh status   QUENOR_SIM QUENOR_CLUSTER   the seeded demo clusters list with the
#                                                           status words they are meant to show
#   sim_controllers.sh kubectl  QUENOR_SIM EXAMPLES_DIR     with kubectl alone: create, scale,
#                                                           upgrade and delete a cluster; a
#                                                           restart resumes a creation
set -uo pipefail

MODE="${1:?usage: sim_controllers.sh status|kubectl QUENOR_SIM ARG}"
SIM="${2:?missing QUENOR_SIM}"
ARG="${3:?missing third argument}"
source "$(dirname "$0")/lib.sh"
[ "$MODE" = kubectl ] && e2e_require_kubectl
e2e_init sim-ctl-e2e

# wait_for NAME WANT SECONDS -- command: polls the command until it prints WANT.
wait_for() {
  local name="$1" want="$2" limit="$3" got=""
  shift 4
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    got="$("$@" 2>/dev/null)"
    [ "$got" = "$want" ] && break
    sleep 0.2
  done
  expect_eq "$name" "$want" "$got"
}

finish() {
  echo "$PASSES passed, $FAILURES failed"
  [ "$FAILURES" -eq 0 ]
  exit $?
}

"$SIM" seed --state "$STATE" --clusters 2 --demo >"$WORK/seed.out" || {
  echo "seed failed"; exit 1; }

if [ "$MODE" = status ]; then
  PLUGIN="$ARG"
  start_server --pace 1s
  export HOME="$WORK/home"
  mkdir -p "$HOME"
  export QUENOR_CONFIG="$WORK/cli/config.yaml"
  "$SIM" cli-config --state "$STATE" --out "$QUENOR_CONFIG" --namespace demo >/dev/null
  out="$("$PLUGIN" list -A -o json)"
  expect_eq "list exits 0" 0 $?
  for pair in demo-creating=creating demo-create-stalled=createStalled \
              demo-updating=updating demo-update-stalled=updateStalled \
              demo-running=running demo-deleting=deleting demo-legacy=running \
              wc-0001=running wc-0002=running; do
    name="${pair%%=*}"
    want="${pair#*=}"
    got="$(printf '%s' "$out" | grep -A3 "\"name\": \"$name\"" | sed -n 's/.*"status": "\(.*\)".*/\1/p')"
    expect_eq "status of $name" "$want" "$got"
  done
  # The same clusters through the table, namespace of the context.
  table="$("$PLUGIN" list)"
  expect_eq "table lists the deleting cluster" 1 "$(printf '%s\n' "$table" | grep -c '^ *demo-deleting  *demo  *deleting ')"
  finish
fi

# --- kubectl alone ---
EXAMPLES="$ARG"
start_server --pace 100ms
export KUBECONFIG="$WORK/kubeconfig"
"$SIM" kubeconfig --state "$STATE" --out "$KUBECONFIG" --namespace demo >/dev/null
k() { kubectl --request-timeout=20s "$@"; }
cond() {  # KIND NAME TYPE
  k get "$1" "$2" -o jsonpath="{.status.conditions[?(@.type==\"$3\")].status}"
}
nodes_of() {  # CLUSTER: machines with a node
  k get machines -l "cluster.x-k8s.io/cluster-name=$1" \
    -o jsonpath='{range .items[*]}{.status.nodeRef.name}{"\n"}{end}' | grep -c .
}
versions_of() {  # CLUSTER: the distinct versions of its machines
  k get machines -l "cluster.x-k8s.io/cluster-name=$1" \
    -o jsonpath='{range .items[*]}{.spec.version}{"\n"}{end}' | sort -u | tr '\n' ' '
}

k apply -f "$EXAMPLES/cluster.yaml" >/dev/null
expect_eq "apply exits 0" 0 $?
wait_for "control plane available" True 60 -- cond cluster workload-1 ControlPlaneAvailable
wait_for "cluster available" True 60 -- cond cluster workload-1 Available
wait_for "four machines with nodes" 4 30 -- nodes_of workload-1
k get secret workload-1-kubeconfig -o jsonpath='{.data.value}' | base64 -d >"$WORK/workload.kubeconfig"
expect_eq "workload kubeconfig reaches the workload cluster" "default" \
  "$(kubectl --kubeconfig "$WORK/workload.kubeconfig" get ns default -o jsonpath='{.metadata.name}')"
expect_eq "the workload cluster has the nodes" 4 \
  "$(kubectl --kubeconfig "$WORK/workload.kubeconfig" get nodes -o name | grep -c .)"

k patch cluster workload-1 --type json \
  -p '[{"op":"replace","path":"/spec/topology/workers/machineDeployments/0/replicas","value":4}]' >/dev/null
wait_for "scaled to six machines" 6 60 -- nodes_of workload-1

k patch cluster workload-1 --type merge \
  -p '{"spec":{"topology":{"version":"v1.31.4+corvane.1-pelmo.2"}}}' >/dev/null
wait_for "every machine rolled to the new version" "v1.31.4+corvane.1-pelmo.2 " 120 -- versions_of workload-1
wait_for "six machines with nodes after the upgrade" 6 60 -- nodes_of workload-1
wait_for "available after the upgrade" True 60 -- cond cluster workload-1 Available

k delete cluster workload-1 --wait=false >/dev/null
wait_for "the cluster goes" "" 120 -- k get cluster workload-1 -o name --ignore-not-found
expect_eq "its machines went with it" 0 \
  "$(k get machines,machinedeployments,kubeadmcontrolplanes,virtualmachines,secrets -l cluster.x-k8s.io/cluster-name=workload-1 -o name | grep -c .)"
expect_eq "its infrastructure and secrets went with it" 0 \
  "$(k get secrets,fenrowclusters -o name | grep -c 'workload-1')"

# A restart in the middle of a creation resumes it.
sed 's/name: workload-1/name: workload-2/' "$EXAMPLES/cluster.yaml" | k apply -f - >/dev/null
sleep 0.3
stop_server
start_server --pace 100ms
# The new server listens on another port.
"$SIM" kubeconfig --state "$STATE" --out "$KUBECONFIG" --namespace demo >/dev/null
wait_for "a restarted simulator finishes the creation" True 60 -- cond cluster workload-2 Available
wait_for "the workload kubeconfig follows the new address" 4 30 -- sh -c \
  "kubectl -n demo get secret workload-2-kubeconfig -o jsonpath='{.data.value}' | base64 -d >'$WORK/w2' && kubectl --kubeconfig '$WORK/w2' get nodes -o name | grep -c ."
expect_eq "one control plane after the restart" 1 \
  "$(k get kubeadmcontrolplanes -l cluster.x-k8s.io/cluster-name=workload-2 -o name | grep -c .)"
finish
