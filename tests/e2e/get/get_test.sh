#!/usr/bin/env bash
# End-to-end test of `quenor-cluster get` against quenor-sim: the seeded demo clusters (running,
# creating, deleting, legacy) with every flag, rows traced back to the objects kubectl reads, a
# provider kind the plug-in does not compile in, a kind the server fails to list, colours only on
# a terminal, and a cluster that does not exist.
# Usage: get_test.sh QUENOR_CLUSTER QUENOR_SIM
set -uo pipefail

BIN="${1:?usage: get_test.sh QUENOR_CLUSTER QUENOR_SIM}"
SIM="${2:?usage: get_test.sh QUENOR_CLUSTER QUENOR_SIM}"
source "$(dirname "$0")/../lib.sh"
e2e_require_kubectl
e2e_init get-e2e
export HOME="$WORK/home"
mkdir -p "$HOME"

# The seeded clusters stay exactly where the seed left them: no controllers move them.
"$SIM" seed --state "$STATE" --demo >/dev/null
start_server --no-controllers
"$SIM" cli-config --state "$STATE" --out "$WORK/cli.yaml" --kubeconfig "$WORK/kubeconfig" \
  --namespace demo >/dev/null
export QUENOR_CONFIG="$WORK/cli.yaml"
KC=(kubectl --kubeconfig "$WORK/kubeconfig" -n demo)
INFRA=corvane.infrastructure.cluster.x-k8s.io

# Checks here are conditions on the last run (lib.sh's run and check_that).
check() { check_that "$@"; }

has() { grep -qF -- "$1" <<<"$OUT"; }
lacks() { ! grep -qF -- "$1" <<<"$OUT"; }
count() { grep -cF -- "$1" <<<"$OUT"; }
no_escapes() { ! grep -q $'\e' <<<"$OUT"; }

# Every "Kind/name" of the tree and every member a group row names is an object kubectl reads.
KNOWN="$WORK/known"
"${KC[@]}" get "clusters,kubeadmcontrolplanes,machinedeployments,machinesets,machines,kubeadmconfigs,fenrowclusters.$INFRA,fenrowmachines.$INFRA" \
  -o custom-columns=KIND:.kind,NAME:.metadata.name --no-headers | awk '{print $1 "/" $2}' >"$KNOWN"
traced() {
  local missing=0 item
  while read -r item; do
    grep -qxF "$item" "$KNOWN" || { echo "    not an object: $item"; missing=1; }
  done < <(grep -oE '[A-Z][A-Za-z]+/[a-z0-9][a-z0-9.-]*' <<<"$OUT"
           grep -oE 'See [^.]*' <<<"$OUT" | sed 's/^See //; s/, /\n/g; s/,$//' | sed '/^$/d; s/^/Machine\//')
  return $missing
}

# ---- a running cluster ----
run get demo-running -n demo
summary="$("$BIN" list -n demo 2>/dev/null | grep ' demo-running ')"
check "running: exit 0, details note on stderr" test "$RC" = 0 -a "$ERR" = $'\n\nDetails:'
squeeze() { tr -s ' ' <<<"$1"; }
check "running: the summary row is the listing's" test "$(squeeze "$(sed -n 2p <<<"$OUT")")" = "$(squeeze "$summary")"
check "running: tree header" has "NAME                                                        READY  SEVERITY  REASON  SINCE  MESSAGE"
check "running: root, infrastructure, control plane, workers" \
  bash -c 'grep -q "^Cluster/demo-running  *True" <<<"$0" && grep -q "^├─ClusterInfrastructure - FenrowCluster/demo-running-" <<<"$0" &&
           grep -q "^├─ControlPlane - KubeadmControlPlane/demo-running-" <<<"$0" && grep -q "^└─Workers$" <<<"$0"' "$OUT"
check "running: identical machines are one row each group" has "│ └─3 Machines...   "
check "running: every row is an object" traced
check "running: no colours without a terminal" no_escapes

machines="$("${KC[@]}" get machines -l cluster.x-k8s.io/cluster-name=demo-running --no-headers | wc -l)"
run get demo-running -n demo --show-group-members
check "--show-group-members: one row per machine" test "$RC" = 0 -a "$(grep -c '─Machine/demo-running-' <<<"$OUT")" = "$machines"
check "--show-group-members: no group rows" lacks "Machines..."
check "--show-group-members: every row is an object" traced

run get demo-running -n demo --show-group-members --show-details
check "--show-details: every machine with its bootstrap and infrastructure" \
  test "$(count 'BootstrapConfig - KubeadmConfig/')" = "$machines" -a "$(count 'MachineInfrastructure - FenrowMachine/')" = "$machines"
check "--show-details: every row is an object" traced
run get demo-running -n demo
check "without --show-details: ready infrastructure repeats its machine and is left out" lacks "MachineInfrastructure"

run get demo-running -n demo --show-all-conditions all
check "--show-all-conditions all: current conditions under each node" \
  bash -c 'grep -q "^│           ├─TopologyReconciled  *True  *ReconcileSucceeded" <<<"$0" &&
           grep -q "UpdatesAvailable  *True  *UpdatesAvailable .*\[v1.31.4+corvane.1-pelmo.2 v1.32.0+corvane.1-pelmo.1\]" <<<"$0"' "$OUT"
check "--show-all-conditions all: no v1beta1-only types" lacks "ControlPlaneReady"
run get demo-running -n demo --show-all-conditions all --show-v1beta1
check "--show-v1beta1: v1beta1 conditions, Ready left out of the rows" \
  bash -c 'grep -q "├─ControlPlaneReady  *True" <<<"$0" && ! grep -q "─Ready  " <<<"$0"' "$OUT"
check "--show-v1beta1: group rows carry their Ready" \
  bash -c 'grep -q "3 Machines...  *True .*See demo-running-8hg7z-" <<<"$0"' "$OUT"
run get demo-running -n demo --show-all-conditions "kubeadmcontrolplane, MachineDeployment/demo-running-np-2-phssm"
check "--show-all-conditions kind and kind/name" \
  test "$(count '├─Available ')" = 2 -a "$(count '─MachinesUpToDate')" = 2

# ---- creating, deleting, legacy ----
run get demo-creating -n demo
check "creating: summary and the reason on the cluster" \
  bash -c 'grep -q " demo-creating  *demo  *creating " <<<"$0" && grep -q "^Cluster/demo-creating  *False  *Info  *WorkersNotAvailable" <<<"$0"' "$OUT"
check "creating: every row is an object" traced
run get demo-deleting -n demo
check "deleting: deleted nodes marked, the orphaned machine under Other" \
  bash -c 'grep -q "^!! DELETED !! Cluster/demo-deleting" <<<"$0" && grep -q "^  └─Other$" <<<"$0" &&
           grep -q "└─!! DELETED !! Machine/demo-deleting-np-1-" <<<"$0"' "$OUT"
run get demo-legacy
check "legacy, namespace from the kubeconfig context" \
  bash -c 'grep -q " demo-legacy  *demo  *running " <<<"$0" && grep -q "ControlPlane - KubeadmControlPlane/demo-legacy-" <<<"$0"' "$OUT"

# ---- a cluster that does not exist ----
run get nope -n demo
check "missing cluster: error and exit 1" \
  test "$RC" = 1 -a -z "$OUT" -a "$ERR" = "Error: cluster nope not found in namespace demo"
run get
check "no cluster name: refused by the parser" test "$RC" = 1

# ---- colours only on a terminal, unless turned off ----
on_terminal() { OUT="$(script -qec "$*" /dev/null </dev/null)"; RC=$?; ERR=""; }
if command -v script >/dev/null; then
  on_terminal "$BIN" get demo-running -n demo
  check "terminal: coloured tree" bash -c 'grep -qF $'"'"'\e[90m└─\e[0mWorkers'"'"' <<<"$0"' "$OUT"
  for off in NO_COLOR=1 QUENOR_CLI_NO_COLOR=1 TERM=dumb; do
    on_terminal env "$off" "$BIN" get demo-running -n demo
    check "terminal with $off: no colours" no_escapes
  done
fi

# ---- a provider kind the plug-in does not compile in ----
"${KC[@]}" apply -f - >/dev/null <<'YAML'
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: widgetmachines.infrastructure.example.org
  labels:
    cluster.x-k8s.io/v1beta1: v1alpha1
spec:
  group: infrastructure.example.org
  scope: Namespaced
  names: {kind: WidgetMachine, listKind: WidgetMachineList, plural: widgetmachines, singular: widgetmachine}
  versions:
  - name: v1alpha1
    served: true
    storage: true
    subresources: {status: {}}
    schema:
      openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}
YAML
for _ in $(seq 50); do "${KC[@]}" get widgetmachines >/dev/null 2>&1 && break; sleep 0.1; done
"${KC[@]}" apply -f - >/dev/null <<'YAML'
apiVersion: infrastructure.example.org/v1alpha1
kind: WidgetMachine
metadata:
  name: demo-running-widget-0
  labels: {cluster.x-k8s.io/cluster-name: demo-running}
spec: {}
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Machine
metadata:
  name: demo-running-widget
  labels: {cluster.x-k8s.io/cluster-name: demo-running}
spec:
  clusterName: demo-running
  infrastructureRef: {apiGroup: infrastructure.example.org, kind: WidgetMachine, name: demo-running-widget-0}
  bootstrap: {dataSecretName: widget-bootstrap}
YAML
"${KC[@]}" patch widgetmachine demo-running-widget-0 --subresource=status --type merge -p \
  '{"status":{"conditions":[{"type":"Ready","status":"False","severity":"Warning","reason":"PoweringOn","message":"waiting for power","lastTransitionTime":"2024-05-01T10:00:00Z"}]}}' >/dev/null
run get demo-running -n demo
check "unknown provider kind: shown with its Ready below its machine" \
  bash -c 'grep -q "└─Machine/demo-running-widget$" <<<"$0" &&
           grep -q "└─MachineInfrastructure - WidgetMachine/demo-running-widget-0  *False  *Warning  *PoweringOn .* waiting for power$" <<<"$0"' "$OUT"

# ---- the server fails one referenced kind ----
cat >"$STATE/faults.json" <<JSON
{"rules": [{"method": "GET", "path": "/apis/$INFRA/*/namespaces/demo/fenrowmachines", "status": 500}]}
JSON
run get demo-running -n demo --show-details --show-group-members
check "a kind answering 500: left out, the rest shown, exit 0" \
  bash -c 'test "$1" = 0 && ! grep -q "FenrowMachine/" <<<"$0" && grep -q "BootstrapConfig - KubeadmConfig/" <<<"$0" &&
           grep -q "ClusterInfrastructure - FenrowCluster/" <<<"$0"' "$OUT" "$RC"
check "a kind answering 500: nothing more on standard error" test "$ERR" = $'\n\nDetails:'
run --log-file "$WORK/get.log" get demo-running -n demo
check "a kind answering 500: noted in the log file" \
  grep -q "leaving every FenrowMachine of group \"$INFRA\" out of the tree: " "$WORK/get.log"
rm -f "$STATE/faults.json"

echo "$PASSES passed, $FAILURES failed"
[ "$FAILURES" = 0 ]
