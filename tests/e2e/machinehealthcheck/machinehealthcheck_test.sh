#!/usr/bin/env bash
# End-to-end test of `quenor-cluster machinehealthcheck` against quenor-sim: the health-check
# sections of a class-based cluster (a node pool and the control plane: set, read back through
# the checks the simulator generates, turned off), the standalone checks of a cluster without
# topology (created with defaults, merged into, deleted), malformed values refused before any
# request, and the errors of a missing cluster, a missing pool and a forbidden write.
# Usage: machinehealthcheck_test.sh QUENOR_CLUSTER QUENOR_SIM
set -uo pipefail

BIN="${1:?usage: machinehealthcheck_test.sh QUENOR_CLUSTER QUENOR_SIM}"
SIM="${2:?usage: machinehealthcheck_test.sh QUENOR_CLUSTER QUENOR_SIM}"
source "$(dirname "$0")/../lib.sh"
e2e_require_kubectl
e2e_init mhc-e2e
export HOME="$WORK/home"
mkdir -p "$HOME"

"$SIM" seed --state "$STATE" --clusters 0 --demo >/dev/null
# Pace 0: the controllers regenerate the checks before a write returns.
start_server --pace 0
"$SIM" cli-config --state "$STATE" --out "$WORK/cli.yaml" --kubeconfig "$WORK/kubeconfig" \
  --namespace demo >/dev/null
export QUENOR_CONFIG="$WORK/cli.yaml"
K=(kubectl --kubeconfig "$WORK/kubeconfig" -n demo)
SET_OK="The MachineHealthCheck was set successfully"
DELETED_OK="The MachineHealthCheck was deleted successfully"

# field KIND NAME JSONPATH
field() { "${K[@]}" get "$1" "$2" -o jsonpath="$3"; }
pool_section() { field cluster demo-running "{.spec.topology.workers.machineDeployments[$1].healthCheck}"; }
# The generated check of a pool of demo-running (by its deployment-name label).
generated() {
  "${K[@]}" get machinehealthchecks \
    -l "cluster.x-k8s.io/cluster-name=demo-running,topology.cluster.x-k8s.io/deployment-name=$1" \
    -o jsonpath="{.items[*]$2}"
}
# The names in a get command's output.
names() { grep -oE '^        "name": "[^"]*"' <<<"$1" | sed 's/.*: "\(.*\)"/\1/' | tr '\n' ' '; }

# ---- a node pool of a class-based cluster ----
"${K[@]}" get cluster demo-running -o json >"$WORK/before.json"
check "node set of one pool" 0 "" "$SET_OK" \
  -- "$BIN" machinehealthcheck node set demo-running --machine-deployment np-1 \
  --unhealthy-conditions "Ready:False:5m" --max-unhealthy 40%
expect_eq "the pool's section: the class's settings with the request" \
  '{"checks":{"nodeStartupTimeoutSeconds":1200,"unhealthyNodeConditions":[{"status":"Unknown","timeoutSeconds":300,"type":"Ready"},{"status":"False","timeoutSeconds":300,"type":"Ready"}]},"enabled":true,"remediation":{"triggerIf":{"unhealthyLessThanOrEqualTo":"40%"}}}' \
  "$(pool_section 0)"
"${K[@]}" get cluster demo-running -o json >"$WORK/after.json"
REMOVE='[{"op":"remove","path":"/spec/topology/workers/machineDeployments/0/healthCheck"}]'
expect_eq "nothing else in the Cluster's spec changed" \
  "$(kubectl patch --local -f "$WORK/before.json" --type=json -p '[]' -o jsonpath='{.spec}')" \
  "$(kubectl patch --local -f "$WORK/after.json" --type=json -p "$REMOVE" -o jsonpath='{.spec}')"
expect_eq "the generated check follows the section" "40%" \
  "$(generated np-1 .spec.remediation.triggerIf.unhealthyLessThanOrEqualTo)"
run_get() { OUT="$("$BIN" machinehealthcheck node get demo-running 2>"$WORK/stderr")"; RC=$?; }
run_get
expect_eq "node get succeeds quietly" "0|" "$RC|$(cat "$WORK/stderr")"
expect_eq "node get lists both pools' checks" \
  "$(generated np-1 .metadata.name) $(generated np-2 .metadata.name) " "$(names "$OUT")"
expect_eq "node get shows the new trigger once" 1 \
  "$(grep -c '"unhealthyLessThanOrEqualTo": "40%"' <<<"$OUT")"
expect_eq "four spaces a level" '    {' "$(sed -n 2p <<<"$OUT")"

check "a second set edits the section" 0 "" \
  "Updating MachineHealthCheck for MachineDeployment np-1 with index 0 for cluster demo-running
$SET_OK" -- "$BIN" mhc node set demo-running --machine-deployment np-1 \
  --unhealthy-conditions Ready:False:10m --node-startup-timeout 30m
expect_eq "the matching condition's timeout and the startup timeout changed" \
  "1800 300 600 40%" \
  "$(generated np-1 '.spec.checks.nodeStartupTimeoutSeconds} {.items[0].spec.checks.unhealthyNodeConditions[*].timeoutSeconds} {.items[0].spec.remediation.triggerIf.unhealthyLessThanOrEqualTo')"

check "node delete of the pool" 0 "" "$DELETED_OK" \
  -- "$BIN" mhc node delete demo-running --machine-deployment np-1 -y
expect_eq "the section is turned off" '{"enabled":false}' "$(pool_section 0)"
expect_eq "the generated check is gone" "" "$(generated np-1 .metadata.name)"
run_get
expect_eq "node get lists only the other pool" "$(generated np-2 .metadata.name) " "$(names "$OUT")"
check "deleting it again" 1 "" \
  "Error: MachineHealthCheck for the MachineDeployment np-1 of cluster demo-running not found" \
  -- "$BIN" mhc node delete demo-running --machine-deployment np-1 -y
check "setting it again starts from the class" 0 "" "$SET_OK" \
  -- "$BIN" mhc node set demo-running --machine-deployment np-1
expect_eq "the class's settings, enabled" \
  '{"checks":{"nodeStartupTimeoutSeconds":1200,"unhealthyNodeConditions":[{"status":"Unknown","timeoutSeconds":300,"type":"Ready"},{"status":"False","timeoutSeconds":300,"type":"Ready"}]},"enabled":true,"remediation":{"triggerIf":{"unhealthyLessThanOrEqualTo":"100%"}}}' \
  "$(pool_section 0)"

# ---- the control plane of a class-based cluster ----
check "control-plane set" 0 "" "--mhc-name is ignored when setting MachineHealthCheck for classy clusters
$SET_OK" -- "$BIN" mhc control-plane set demo-running --max-unhealthy 1 -m ignored
expect_eq "the control plane's section" \
  '{"checks":{"nodeStartupTimeoutSeconds":1200,"unhealthyNodeConditions":[{"status":"Unknown","timeoutSeconds":300,"type":"Ready"},{"status":"False","timeoutSeconds":300,"type":"Ready"}]},"enabled":true,"remediation":{"triggerIf":{"unhealthyLessThanOrEqualTo":1}}}' \
  "$(field cluster demo-running '{.spec.topology.controlPlane.healthCheck}')"
OUT="$("$BIN" mhc control-plane get demo-running)"
CP_CHECK="$("${K[@]}" get machinehealthchecks -l 'cluster.x-k8s.io/cluster-name=demo-running,!topology.cluster.x-k8s.io/deployment-name' -o jsonpath='{.items[*].metadata.name}')"
expect_eq "control-plane get shows the control plane's check" "$CP_CHECK " "$(names "$OUT")"
expect_eq "with the count" 1 "$(grep -c '"unhealthyLessThanOrEqualTo": 1$' <<<"$OUT")"
printf 'n\n' >"$WORK/no"
check "control-plane delete answered no" 1 "" \
  "Deleting MachineHealthCheck for cluster demo-running. Are you sure? [y/N]: Error: aborted" \
  -- bash -c '"$0" mhc control-plane delete demo-running <"$1"' "$BIN" "$WORK/no"
expect_eq "nothing changed" true "$(field cluster demo-running '{.spec.topology.controlPlane.healthCheck.enabled}')"
printf 'y\n' >"$WORK/yes"
check "control-plane delete answered y" 0 "" \
  "Deleting MachineHealthCheck for cluster demo-running. Are you sure? [y/N]: For classy clusters, the input --mhc-name is ignored for control-plane delete.
$DELETED_OK" -- bash -c '"$0" mhc control-plane delete demo-running <"$1"' "$BIN" "$WORK/yes"
expect_eq "the control plane's section is off" '{"enabled":false}' \
  "$(field cluster demo-running '{.spec.topology.controlPlane.healthCheck}')"
check "control-plane get finds none" 0 "[]" "" -- "$BIN" mhc control-plane get demo-running

# ---- a cluster without topology: standalone checks ----
"${K[@]}" apply -f - >/dev/null <<'YAML'
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata:
  name: plain
spec:
  clusterNetwork:
    pods:
      cidrBlocks: ["192.168.0.0/16"]
YAML
check "node get of a cluster without checks" 0 "[]" "" -- "$BIN" mhc node get plain
check "node set creates the default check" 0 "" "$SET_OK" -- "$BIN" mhc node set plain
expect_eq "named after the cluster, with the defaults" \
  'plain {"checks":{"nodeStartupTimeoutSeconds":1200,"unhealthyNodeConditions":[{"status":"False","timeoutSeconds":300,"type":"Ready"},{"status":"Unknown","timeoutSeconds":300,"type":"Ready"}]},"clusterName":"plain","remediation":{"triggerIf":{"unhealthyLessThanOrEqualTo":"100%"}},"selector":{"matchLabels":{"node-pool":"plain-worker-pool"}}}' \
  "$(field machinehealthcheck plain '{.metadata.name} {.spec}')"
check "node set merges into it" 0 "" "$SET_OK" -- "$BIN" mhc node set plain \
  --unhealthy-conditions Ready:Unknown:1m,MemoryPressure:True:2m --max-unhealthy 3 \
  --match-labels team:blue
expect_eq "conditions, count and label merged" \
  '[{"status":"False","timeoutSeconds":300,"type":"Ready"},{"status":"Unknown","timeoutSeconds":60,"type":"Ready"},{"status":"True","timeoutSeconds":120,"type":"MemoryPressure"}] 3 {"node-pool":"plain-worker-pool","team":"blue"}' \
  "$(field machinehealthcheck plain '{.spec.checks.unhealthyNodeConditions} {.spec.remediation.triggerIf.unhealthyLessThanOrEqualTo} {.spec.selector.matchLabels}')"
check "control-plane set with its own name" 0 "" "$SET_OK" \
  -- "$BIN" mhc control-plane set plain -m plain-cp --unhealthy-conditions Ready:False:2m
expect_eq "the control-plane check selects the control plane" '{"cluster.x-k8s.io/control-plane":""} [{"status":"False","timeoutSeconds":120,"type":"Ready"}]' \
  "$(field machinehealthcheck plain-cp '{.spec.selector.matchLabels} {.spec.checks.unhealthyNodeConditions}')"
OUT="$("$BIN" mhc control-plane get plain)"
expect_eq "control-plane get lists it" "plain-cp " "$(names "$OUT")"
OUT="$("$BIN" mhc node get plain)"
expect_eq "node get lists the workers' one" "plain " "$(names "$OUT")"
check "node delete" 0 "" "$DELETED_OK" -- "$BIN" mhc node delete plain -y
expect_eq "the workers' check is gone, the control plane's stays" "plain-cp" \
  "$("${K[@]}" get machinehealthchecks -o jsonpath='{.items[?(@.spec.clusterName=="plain")].metadata.name}')"
check "node delete again" 1 "" "Error: MachineHealthCheck not found for cluster plain in namespace demo" \
  -- "$BIN" mhc node delete plain -y

# ---- malformed values: refused before any request ----
echo '{"rules":[{"path":"/**","latencyMs":0}]}' >"$WORK/count.json"
kubectl --kubeconfig "$WORK/kubeconfig" replace --raw /sim/faults -f "$WORK/count.json" >/dev/null
bad() {
  check "refused: $1" 1 "" "Error: $2" -- "$BIN" mhc node set demo-running --machine-deployment np-1 "${@:3}"
}
bad "status Maybe" "ConditionStatus Maybe is not supported" --unhealthy-conditions Ready:Maybe:5m
bad "a blank before the type" "NodeConditionType  Ready is not supported" --unhealthy-conditions " Ready:False:5m"
bad "two parts" "please specify the unhealthConditions using the following format:  NodeConditionType:ConditionStatus:Timeout" \
  --unhealthy-conditions Ready:False
bad "101%" "Invalid percentage for MaxUnhealthy 101%" --max-unhealthy 101%
bad "abc" "MaxUnhealthy abc is not supported. It could be either an absolute number or a percentage" --max-unhealthy abc
bad "a timeout that is not a duration" "cannot parse the timeout value: time: invalid duration \"soon\"" \
  --node-startup-timeout soon
bad "a condition timeout that is not a duration" "cannot parse the timeout value: time: unknown unit \"x\" in duration \"5x\"" \
  --unhealthy-conditions Ready:False:5x
bad "a match label without a value" "please specify the matchLabels using the following format: label-key:label-value" \
  --match-labels team
# The rule counts every request; the one that reads the count is the only one.
expect_eq "no request reached the server" 1 \
  "$(kubectl --kubeconfig "$WORK/kubeconfig" get --raw /sim/faults | grep -oE '"hits":[0-9]+' | cut -d: -f2)"
kubectl --kubeconfig "$WORK/kubeconfig" delete --raw /sim/faults >/dev/null

# ---- missing objects and a forbidden write ----
check "a missing cluster" 1 "" "Error: cluster nope not found" -- "$BIN" mhc node get nope
check "a missing cluster (set)" 1 "" "Error: cluster nope not found" -- "$BIN" mhc control-plane set nope
check "a missing machine deployment" 1 "" "Error: MachineDeployments np-9 for cluster demo-running not found" \
  -- "$BIN" mhc node set demo-running --machine-deployment np-9
check "two pools and none named" 1 "" \
  "Error: There are multiple MachineDeployments found for classy cluster demo-running. Please specify one" \
  -- "$BIN" mhc node set demo-running
"${K[@]}" get cluster demo-running -o jsonpath='{.spec}' >"$WORK/spec-before"
cat >"$STATE/faults.json" <<'JSON'
{"rules": [
  {"method": "PATCH", "path": "/apis/cluster.x-k8s.io/*/namespaces/demo/clusters/demo-running", "status": 403, "reason": "Forbidden",
   "message": "clusters.cluster.x-k8s.io \"demo-running\" is forbidden: User \"dev\" cannot patch resource \"clusters\" in the namespace \"demo\""},
  {"method": "POST", "path": "/apis/cluster.x-k8s.io/*/namespaces/demo/machinehealthchecks", "status": 403, "reason": "Forbidden",
   "message": "machinehealthchecks.cluster.x-k8s.io is forbidden: User \"dev\" cannot create resource \"machinehealthchecks\" in the namespace \"demo\""}]}
JSON
check "a forbidden patch" 1 "" \
  "Updating MachineHealthCheck for MachineDeployment np-1 with index 0 for cluster demo-running
Error: error while applying patch for \"cluster.x-k8s.io/v1beta2, Kind=Cluster\" demo/demo-running: clusters.cluster.x-k8s.io \"demo-running\" is forbidden: User \"dev\" cannot patch resource \"clusters\" in the namespace \"demo\"" \
  -- "$BIN" mhc node set demo-running --machine-deployment np-1 --max-unhealthy 2
check "a forbidden delete of a section" 1 "" \
  "Error: error while applying patch for \"cluster.x-k8s.io/v1beta2, Kind=Cluster\" demo/demo-running: clusters.cluster.x-k8s.io \"demo-running\" is forbidden: User \"dev\" cannot patch resource \"clusters\" in the namespace \"demo\"" \
  -- "$BIN" mhc node delete demo-running --machine-deployment np-2 -y
check "a forbidden create" 1 "" \
  "Error: error while creating object for \"cluster.x-k8s.io/v1beta2, Kind=MachineHealthCheck\" demo/plain: machinehealthchecks.cluster.x-k8s.io is forbidden: User \"dev\" cannot create resource \"machinehealthchecks\" in the namespace \"demo\"" \
  -- "$BIN" mhc node set plain
rm -f "$STATE/faults.json"
expect_eq "the Cluster is as it was" "$(cat "$WORK/spec-before")" \
  "$("${K[@]}" get cluster demo-running -o jsonpath='{.spec}')"

if [ "$FAILURES" -gt 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
