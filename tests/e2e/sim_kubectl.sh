#!/usr/bin/env bash
# End-to-end test of quenor-sim with the real kubectl: every command's output and exit status is
# checked as kubectl prints them against a Kubernetes API server.
# Usage: sim_kubectl.sh /path/to/quenor-sim
set -uo pipefail

SIM="${1:?usage: sim_kubectl.sh QUENOR_SIM}"
source "$(dirname "$0")/lib.sh"
e2e_require_kubectl
e2e_init sim-e2e

start_server
"$SIM" kubeconfig --state "$STATE" --out "$WORK/kubeconfig" >/dev/null || exit 1
"$SIM" kubeconfig --state "$STATE" --out "$WORK/kubeconfig-cert" --auth cert --namespace e2e >/dev/null || exit 1
export KUBECONFIG="$WORK/kubeconfig"
K=(kubectl --request-timeout=20s)

cat >"$WORK/objects.yaml" <<'YAML'
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata:
  name: c1
  namespace: e2e
  labels:
    env: dev
spec:
  topology:
    classRef:
      name: builtin-cc
    version: v1.31.1
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata:
  name: c2
  namespace: e2e
  labels:
    env: prod
spec:
  topology:
    classRef:
      name: builtin-cc
    version: v1.30.5
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: MachineDeployment
metadata:
  name: c1-md-0
  namespace: e2e
  labels:
    cluster.x-k8s.io/cluster-name: c1
spec:
  clusterName: c1
  replicas: 2
  template:
    spec:
      clusterName: c1
      bootstrap:
        dataSecretName: c1-md-0-bootstrap
      infrastructureRef:
        apiGroup: corvane.infrastructure.cluster.x-k8s.io
        kind: FenrowMachineTemplate
        name: c1-md-0
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
  namespace: e2e
data:
  mode: fast
YAML

expect_run "server version" 0 "*" "" -- "${K[@]}" version
expect_run "create namespace" 0 "namespace/e2e created" "" -- "${K[@]}" create namespace e2e
expect_run "apply multi-document file" 0 "cluster.cluster.x-k8s.io/c1 created
cluster.cluster.x-k8s.io/c2 created
machinedeployment.cluster.x-k8s.io/c1-md-0 created
configmap/settings created" "" -- "${K[@]}" apply -f "$WORK/objects.yaml"
expect_run "apply again is unchanged" 0 "cluster.cluster.x-k8s.io/c1 unchanged
cluster.cluster.x-k8s.io/c2 unchanged
machinedeployment.cluster.x-k8s.io/c1-md-0 unchanged
configmap/settings unchanged" "" -- "${K[@]}" apply -f "$WORK/objects.yaml"
expect_run "list all namespaces" 0 "NAMESPACE   NAME
e2e         c1
e2e         c2" "" -- "${K[@]}" get clusters -A -o custom-columns=NAMESPACE:.metadata.namespace,NAME:.metadata.name
expect_run "label selector =" 0 "cluster.cluster.x-k8s.io/c1" "" -- "${K[@]}" get clusters -n e2e -l env=dev -o name
expect_run "label selector in" 0 "cluster.cluster.x-k8s.io/c1
cluster.cluster.x-k8s.io/c2" "" -- "${K[@]}" get clusters -n e2e -l 'env in (dev,prod)' -o name
expect_run "label selector !=" 0 "cluster.cluster.x-k8s.io/c2" "" -- "${K[@]}" get clusters -n e2e -l 'env!=dev' -o name
expect_run "label selector !exists" 0 "" "No resources found in e2e namespace." -- "${K[@]}" get clusters -n e2e -l '!env'
expect_run "field selector" 0 "c2" "" -- "${K[@]}" get clusters -A --field-selector metadata.name=c2 -o jsonpath='{.items[*].metadata.name}'
expect_run "printer columns" 0 "NAME   CLUSTERCLASS   AVAILABLE   CP DESIRED   W DESIRED   PHASE   AGE   VERSION" "" -- \
  bash -c "${K[*]} get clusters -n e2e | head -1"
expect_run "json output" 0 "2" "" -- bash -c "${K[*]} get clusters -n e2e -o json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)[\"items\"]))'"
expect_run "yaml output" 0 "kind: Cluster" "" -- bash -c "${K[*]} get cluster c1 -n e2e -o yaml | grep '^kind:'"
expect_run "not found" 1 "" 'Error from server (NotFound): clusters.cluster.x-k8s.io "nope" not found' -- "${K[@]}" get cluster nope -n e2e
expect_run "create existing" 1 "" 'Error from server (AlreadyExists): error when creating' -- "${K[@]}" create -f "$WORK/objects.yaml"
expect_run "unknown resource" 1 "" 'error: the server doesn'"'"'t have a resource type "gizmos"' -- "${K[@]}" get gizmos
expect_run "merge patch" 0 "cluster.cluster.x-k8s.io/c1 patched" "" -- "${K[@]}" patch cluster c1 -n e2e --type merge -p '{"spec":{"topology":{"version":"v1.32.0"}}}'
expect_run "generation bumped by spec change" 0 "2 v1.32.0" "" -- "${K[@]}" get cluster c1 -n e2e -o jsonpath='{.metadata.generation} {.spec.topology.version}'
expect_run "json patch" 0 "cluster.cluster.x-k8s.io/c1 patched" "" -- "${K[@]}" patch cluster c1 -n e2e --type json -p '[{"op":"test","path":"/spec/topology/version","value":"v1.32.0"},{"op":"add","path":"/metadata/labels/tier","value":"gold"}]'
expect_run "json patch failing test" 1 "" "The request is invalid: the server rejected our request due to an error in our request" -- "${K[@]}" patch cluster c1 -n e2e --type json -p '[{"op":"test","path":"/spec/topology/version","value":"v0"}]'
expect_run "strategic patch refused for custom resources" 1 "" "application/strategic-merge-patch+json is not supported" -- "${K[@]}" patch cluster c1 -n e2e --type strategic -p '{"metadata":{"labels":{"a":"b"}}}'
expect_run "strategic patch of a config map" 0 "configmap/settings patched" "" -- "${K[@]}" patch configmap settings -n e2e -p '{"data":{"extra":"1"}}'
expect_run "status subresource patch" 0 "cluster.cluster.x-k8s.io/c1 patched" "" -- "${K[@]}" patch cluster c1 -n e2e --subresource=status --type merge -p '{"status":{"phase":"Provisioned"}}'
expect_run "status ignored by main resource" 0 "cluster.cluster.x-k8s.io/c1 patched (no change)" "" -- "${K[@]}" patch cluster c1 -n e2e --type merge -p '{"status":{"phase":"Other"}}'
expect_run "status kept, generation unchanged" 0 "Provisioned 2" "" -- "${K[@]}" get cluster c1 -n e2e -o jsonpath='{.status.phase} {.metadata.generation}'
# (c1 stays at the version the merge patch gave it: a Cluster's version never goes down.)
sed -e 's/v1.30.5/v1.30.6/' -e 's/v1.31.1/v1.32.0/' "$WORK/objects.yaml" >"$WORK/objects2.yaml"
expect_run "server-side apply" 0 "*" "" -- "${K[@]}" apply --server-side --force-conflicts -f "$WORK/objects2.yaml"
expect_run "server-side apply result" 0 "v1.30.6" "" -- "${K[@]}" get cluster c2 -n e2e -o jsonpath='{.spec.topology.version}'
expect_run "scale subresource" 0 "machinedeployment.cluster.x-k8s.io/c1-md-0 scaled" "" -- "${K[@]}" scale machinedeployment c1-md-0 -n e2e --replicas=4
expect_run "scaled" 0 "4" "" -- "${K[@]}" get machinedeployment c1-md-0 -n e2e -o jsonpath='{.spec.replicas}'
expect_run "api-resources" 0 "clusters                       cl             cluster.x-k8s.io/v1beta2                          true         Cluster" "" -- \
  bash -c "${K[*]} api-resources | grep '^clusters '"
expect_run "client certificate auth" 0 "c1 c2" "" -- kubectl --kubeconfig "$WORK/kubeconfig-cert" get clusters -o jsonpath='{.items[*].metadata.name}'
sed 's/token: .*/token: not-a-valid-token-0000/' "$WORK/kubeconfig" >"$WORK/kubeconfig-bad"
expect_run "bad token" 1 "" "error: You must be logged in to the server (Unauthorized)" -- kubectl --kubeconfig "$WORK/kubeconfig-bad" get ns

# Finalizers hold a delete until they are removed.
expect_run "add finalizer" 0 "cluster.cluster.x-k8s.io/c2 patched" "" -- "${K[@]}" patch cluster c2 -n e2e --type merge -p '{"metadata":{"finalizers":["e2e.test/hold"]}}'
expect_run "delete without waiting" 0 'cluster.cluster.x-k8s.io "c2" deleted' "" -- "${K[@]}" delete cluster c2 -n e2e --wait=false
expect_run "deletion timestamp set" 0 "yes" "" -- bash -c "${K[*]} get cluster c2 -n e2e -o jsonpath='{.metadata.deletionTimestamp}' | grep -q . && echo yes"
expect_run "remove finalizer" 0 "cluster.cluster.x-k8s.io/c2 patched" "" -- "${K[@]}" patch cluster c2 -n e2e --type json -p '[{"op":"remove","path":"/metadata/finalizers"}]'
expect_run "gone" 1 "" 'clusters.cluster.x-k8s.io "c2" not found' -- "${K[@]}" get cluster c2 -n e2e

# Faults from the state directory's fault file.
cat >"$STATE/faults.json" <<'JSON'
{"rules":[{"method":"PATCH","path":"/apis/cluster.x-k8s.io/*/namespaces/*/clusters/*","webhook":"freeze.e2e.test","message":"clusters are frozen"}]}
JSON
expect_run "admission denial" 1 "" 'admission webhook "freeze.e2e.test" denied the request: clusters are frozen' -- "${K[@]}" patch cluster c1 -n e2e --type merge -p '{"metadata":{"labels":{"x":"y"}}}'
rm "$STATE/faults.json"
expect_run "faults cleared" 0 "cluster.cluster.x-k8s.io/c1 patched" "" -- "${K[@]}" patch cluster c1 -n e2e --type merge -p '{"metadata":{"labels":{"x":"y"}}}'

# A workload cluster has a store of its own.
expect_run "add workload cluster" 0 "workload cluster e2e/wc added" "" -- "$SIM" cluster add e2e wc --state "$STATE"
"$SIM" kubeconfig --state "$STATE" --out "$WORK/kubeconfig-wc" --cluster e2e/wc >/dev/null
expect_run "workload namespaces" 0 "default kube-node-lease kube-public kube-system" "" -- kubectl --kubeconfig "$WORK/kubeconfig-wc" get ns -o jsonpath='{.items[*].metadata.name}'
expect_run "workload has no cluster kinds" 1 "" "the server doesn't have a resource type" -- kubectl --kubeconfig "$WORK/kubeconfig-wc" get clusters

# State survives a restart.
if stop_server; then
  PASSES=$((PASSES + 1))
else
  FAILURES=$((FAILURES + 1))
  echo "FAIL: clean shutdown (exit status not 0)"
fi
expect_run "address file removed on shutdown" 1 "" "" -- test -e "$STATE/address"
expect_run "state file is private" 0 "600" "" -- stat -c %a "$STATE/state.json"
start_server
"$SIM" kubeconfig --state "$STATE" --out "$WORK/kubeconfig" >/dev/null
expect_run "objects reloaded" 0 "c1 v1.32.0" "" -- "${K[@]}" get cluster c1 -n e2e -o jsonpath='{.metadata.name} {.spec.topology.version}'

expect_run "delete -f" 1 'cluster.cluster.x-k8s.io "c1" deleted
machinedeployment.cluster.x-k8s.io "c1-md-0" deleted
configmap "settings" deleted' 'clusters.cluster.x-k8s.io "c2" not found' -- "${K[@]}" delete -f "$WORK/objects.yaml" --ignore-not-found=false
expect_run "delete namespace" 0 'namespace "e2e" deleted' "" -- "${K[@]}" delete namespace e2e
expect_run "namespace gone" 1 "" 'namespaces "e2e" not found' -- "${K[@]}" get namespace e2e

echo "$PASSES passed, $FAILURES failed"
[ "$FAILURES" = 0 ]
