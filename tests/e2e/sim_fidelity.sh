#!/usr/bin/env bash
# quenor-sim refuses what a management cluster refuses, seen through kubectl: schema errors with
# their field paths, unknown fields, the platform's admission rules, and both versions of the
# Cluster API kinds (a seeded cluster read at v1beta1, a cluster written at v1beta1 read at
# v1beta2).
# Usage: sim_fidelity.sh /path/to/quenor-sim
set -uo pipefail

SIM="${1:?usage: sim_fidelity.sh QUENOR_SIM}"
source "$(dirname "$0")/lib.sh"
e2e_require_kubectl
e2e_init sim-fidelity-e2e

"$SIM" seed --state "$STATE" --clusters 1 --namespace demo >/dev/null || { echo "seed failed"; exit 1; }
start_server --pace 0
"$SIM" kubeconfig --state "$STATE" --out "$WORK/kubeconfig" --namespace demo >/dev/null || exit 1
export KUBECONFIG="$WORK/kubeconfig"
K=(kubectl --request-timeout=20s)
V1=v1.31.1+corvane.1-pelmo.1

# --- both versions of a seeded cluster ---
expect_run "v1beta1: the class by name" 0 "quenor-default" "" -- \
  "${K[@]}" get clusters.v1beta1.cluster.x-k8s.io wc-0001 -o jsonpath='{.spec.topology.class}'
expect_run "v1beta1: readiness flags" 0 "true true" "" -- \
  "${K[@]}" get clusters.v1beta1.cluster.x-k8s.io wc-0001 \
  -o jsonpath='{.status.infrastructureReady} {.status.controlPlaneReady}'
expect_run "v1beta1: its own conditions, the current ones under v1beta2" 0 "True True" "" -- \
  "${K[@]}" get clusters.v1beta1.cluster.x-k8s.io wc-0001 \
  -o jsonpath='{.status.conditions[?(@.type=="Ready")].status} {.status.v1beta2.conditions[?(@.type=="Available")].status}'
expect_run "v1beta2: no class field, a class reference" 0 " quenor-default" "" -- \
  "${K[@]}" get cluster wc-0001 -o jsonpath='{.spec.topology.class} {.spec.topology.classRef.name}'
expect_run "v1beta1 printer columns" 0 "NAME      CLUSTERCLASS     PHASE         AGE   VERSION" "" -- \
  bash -c "${K[*]} get clusters.v1beta1.cluster.x-k8s.io | head -1"
expect_run "v1beta1 table row" 0 "wc-0001 quenor-default Provisioned $V1" "" -- \
  bash -c "${K[*]} get clusters.v1beta1.cluster.x-k8s.io --no-headers | awk '{print \$1, \$2, \$3, \$5}'"
expect_run "the control plane's Cluster column" 0 "wc-0001" "" -- \
  bash -c "${K[*]} get kubeadmcontrolplanes --no-headers | awk '{print \$2}'"

# --- schema refusals ---
cat >"$WORK/bad.yaml" <<YAML
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata:
  name: bad
spec:
  topology:
    classRef:
      name: quenor-default
    version: $V1
    controlPlane:
      replicas: "2"
YAML
expect_run "a string for a count" 1 "" 'The Cluster "bad" is invalid: spec.topology.controlPlane.replicas: Invalid value: "string": spec.topology.controlPlane.replicas in body must be of type integer: "string"' -- \
  "${K[@]}" apply -f "$WORK/bad.yaml"
sed 's/replicas: "2"/replicas: 1\n    clas: typo/' "$WORK/bad.yaml" >"$WORK/typo.yaml"
expect_run "a typo" 1 "" 'strict decoding error: unknown field "spec.topology.clas"' -- \
  "${K[@]}" apply -f "$WORK/typo.yaml"
sed 's/classRef:/class: quenor-default\n    classRef:/' "$WORK/bad.yaml" | sed 's/replicas: "2"/replicas: 1/' |
  sed '/classRef:/,+1d' >"$WORK/v1beta1-field.yaml"
expect_run "a v1beta1 field at v1beta2" 1 "" 'The Cluster "bad" is invalid: spec.topology.classRef: Required value' -- \
  "${K[@]}" create -f "$WORK/v1beta1-field.yaml"

# --- a cluster written at v1beta1 ---
cat >"$WORK/old.yaml" <<YAML
apiVersion: cluster.x-k8s.io/v1beta1
kind: Cluster
metadata:
  name: old
spec:
  topology:
    class: quenor-default
    version: $V1
    controlPlane:
      replicas: 1
      machineHealthCheck:
        enable: true
        nodeStartupTimeout: 20m0s
    workers:
      machineDeployments:
      - class: node-pool
        name: np-1
        replicas: 1
    variables:
    - name: vmClass
      value: best-effort-small
    - name: storageClass
      value: fenrow-default
YAML
expect_run "written at v1beta1" 0 "cluster.cluster.x-k8s.io/old created" "" -- "${K[@]}" apply -f "$WORK/old.yaml"
expect_run "read at v1beta2" 0 "quenor-default 1200 true True" "" -- \
  "${K[@]}" get cluster old -o jsonpath='{.spec.topology.classRef.name} {.spec.topology.controlPlane.healthCheck.checks.nodeStartupTimeoutSeconds} {.status.initialization.controlPlaneInitialized} {.status.conditions[?(@.type=="Available")].status}'
expect_run "applied again at v1beta1: unchanged" 0 "cluster.cluster.x-k8s.io/old unchanged" "" -- \
  "${K[@]}" apply -f "$WORK/old.yaml"

# --- admission ---
expect_run "a lower version" 1 "" 'spec.topology.version: Invalid value: "v1.30.5+corvane.1-pelmo.1": version cannot be decreased from "1.31.1+corvane.1-pelmo.1" to "1.30.5+corvane.1-pelmo.1"' -- \
  "${K[@]}" patch cluster old --type merge -p '{"spec":{"topology":{"version":"v1.30.5+corvane.1-pelmo.1"}}}'
expect_run "a release name as the version" 1 "" 'spec.topology.version: Invalid value: "v1.31.4---corvane.1-pelmo.2": must be a release version such as "v1.31.4+corvane.1-pelmo.2"' -- \
  "${K[@]}" patch cluster old --type merge -p '{"spec":{"topology":{"version":"v1.31.4---corvane.1-pelmo.2"}}}'
expect_run "two minor versions up" 1 "" 'spec.topology.version: Forbidden: version cannot be increased from "1.31.1+corvane.1-pelmo.1" to "1.33.0"' -- \
  "${K[@]}" patch cluster old --type merge -p '{"spec":{"topology":{"version":"v1.33.0"}}}'
expect_run "a negative count" 1 "" 'spec.topology.workers.machineDeployments[0].replicas: Invalid value: -2: spec.topology.workers.machineDeployments[0].replicas in body should be greater than or equal to 0' -- \
  "${K[@]}" patch cluster old --type json -p '[{"op":"replace","path":"/spec/topology/workers/machineDeployments/0/replicas","value":-2}]'
expect_run "a required variable left out" 1 "" 'spec.topology.variables: Required value: required variable with name "vmClass" must be defined' -- \
  "${K[@]}" patch cluster old --type json -p '[{"op":"remove","path":"/spec/topology/variables/0"}]'
MD="$("${K[@]}" get md -l cluster.x-k8s.io/cluster-name=old -o name)"
expect_run "a machine deployment moved to another cluster" 1 "" 'spec.clusterName: Forbidden: field is immutable' -- \
  "${K[@]}" patch "$MD" --type merge -p '{"spec":{"clusterName":"other"}}'
expect_run "an even control plane is the Cluster's problem" 0 "False TopologyReconcileFailed" "" -- bash -c \
  "${K[*]} patch cluster old --type merge -p '{\"spec\":{\"topology\":{\"controlPlane\":{\"replicas\":2}}}}' >/dev/null &&
   ${K[*]} get cluster old -o jsonpath='{.status.conditions[?(@.type==\"TopologyReconciled\")].status} {.status.conditions[?(@.type==\"TopologyReconciled\")].reason}'"
expect_run "a one-minor upgrade goes through" 0 "cluster.cluster.x-k8s.io/old patched" "" -- \
  "${K[@]}" patch cluster old --type merge -p '{"spec":{"topology":{"version":"v1.32.0+corvane.1-pelmo.1","controlPlane":{"replicas":1}}}}'
expect_run "and is carried out" 0 "True v1.32.0+corvane.1-pelmo.1" "" -- \
  "${K[@]}" get cluster old -o jsonpath='{.status.conditions[?(@.type=="Available")].status} {.spec.topology.version}'

echo "$PASSES passed, $FAILURES failed"
[ "$FAILURES" = 0 ]
