#!/usr/bin/env bash
# End-to-end test of `quenor-cluster create` and `delete` against quenor-sim with its
# controllers at a short pace: input the plug-in refuses before sending anything, a confirmed
# creation that waits through initialization, nodes and core packages, a package that fails,
# an apply an admission webhook denies, a control plane that never initializes, Ctrl-C during
# a wait, and deletion (missing cluster, volume annotation, questions), which the simulator
# then carries out. No admin kubeconfig of a workload cluster may be left behind.
# Usage: create_test.sh QUENOR_CLUSTER QUENOR_SIM
set -uo pipefail

BIN="${1:?usage: create_test.sh QUENOR_CLUSTER QUENOR_SIM}"
SIM="${2:?usage: create_test.sh QUENOR_CLUSTER QUENOR_SIM}"
EXAMPLE="$(cd "$(dirname "$0")/../../.." && pwd)/examples/cluster.yaml"
source "$(dirname "$0")/../lib.sh"
e2e_require_kubectl
e2e_init create-e2e
export HOME="$WORK/home"
export TMPDIR="$WORK/tmp"
mkdir -p "$HOME" "$TMPDIR"
unset KUBECONFIG PACKAGE_INSTALL_TIMEOUT PELMO_KEEP_APPLIED_YAML
# Waits poll every 0.15 s instead of every 15 s; their budgets shrink alike.
export QUENOR_TEST_WAIT_SCALE=0.01

"$SIM" seed --state "$STATE" --clusters 0 >/dev/null
start_server --pace 50ms
MGMT="$WORK/mgmt.kubeconfig"
"$SIM" cli-config --state "$STATE" --out "$WORK/cli.yaml" --kubeconfig "$MGMT" --namespace demo >/dev/null
export QUENOR_CONFIG="$WORK/cli.yaml"
KC=(kubectl --kubeconfig "$MGMT")

leftovers() { find "$TMPDIR" "$HOME/.kube-pelmo/tmp" -type f 2>/dev/null | wc -l; }
clusters() { "${KC[@]}" get clusters -A -o name | sort | tr '\n' ' '; }
# variant NAME [SED...]: the example file under another cluster name, edited further by sed.
variant() {
  local name=$1 out="$WORK/$1.yaml"
  shift
  sed "s/name: workload-1/name: $name/" "$EXAMPLE" | sed "$@" >"$out"
  echo "$out"
}
# check_end NAME WANT_RC WANT_LAST_LINE -- command...: nothing on standard output and the last
# line of standard error (what a wait logs before it depends on timing).
check_end() {
  local name="$1" want_rc="$2" want_last="$3"
  shift 4
  local out err rc last
  out="$("$@" 2>"$WORK/stderr" </dev/null)"
  rc=$?
  err="$(cat "$WORK/stderr")"
  last="$(grep -v '^$' <<<"$err" | tail -n 1)"
  if [ "$rc" != "$want_rc" ] || [ -n "$out" ] || [ "$last" != "$want_last" ]; then
    echo "FAIL $name: rc=$rc (want $want_rc)"
    echo "--- stdout"; printf '%s\n' "$out"
    echo "--- stderr"; printf '%s\n' "$err"; echo "--- want last line"; printf '%s\n' "$want_last"
    FAILURES=$((FAILURES + 1))
  else
    echo "ok   $name"
  fi
}
# wait_gone NAME: the simulator finishes a deletion within 30 s.
wait_gone() {
  for _ in $(seq 300); do
    "${KC[@]}" get cluster "$1" -n demo >/dev/null 2>&1 || { echo "ok   $1 is gone"; return; }
    sleep 0.1
  done
  echo "FAIL $1 was not deleted"
  FAILURES=$((FAILURES + 1))
}

# ---- bad input never reaches the server ----
printf 'kind: Cluster\nmetadata: [\n' >"$WORK/not-yaml.yaml"
run_bad() {  # NAME WANT_STDERR_PREFIX ARGS...
  local name=$1 want=$2
  shift 2
  local err rc
  err="$("$BIN" create "$@" </dev/null 2>&1 >/dev/null)"
  rc=$?
  if [ "$rc" = 1 ] && [ "${err#"$want"}" != "$err" ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: rc=$rc"; printf '%s\n--- want prefix\n%s\n' "$err" "$want"
    FAILURES=$((FAILURES + 1))
  fi
}
run_bad "not YAML" \
  "Error: Input file content is not yaml formatted, file path: $WORK/not-yaml.yaml: " \
  -f "$WORK/not-yaml.yaml" -y
run_bad "no class" \
  "Error: input file contains Cluster resource which doesn't have ClusterClass specified. Passing Cluster resource without ClusterClass specification is not supported" \
  -f "$(variant no-class '/classRef:/,+1d')" -y
run_bad "a name with capitals" \
  "Error: cluster name doesn't match regex ^[a-z0-9][a-z0-9-.]{0,61}[a-z0-9]\$, can contain only lowercase alphanumeric characters, '.' and '-'" \
  -f "$(variant Workload-1 -e '')" -y
run_bad "a namespace clash" \
  "Error: the namespace demo in the config file differs from the namespace other from the context" \
  -f "$EXAMPLE" -n other -y
run_bad "a missing file" \
  "Error: Unable to read input file: $WORK/missing.yaml : open $WORK/missing.yaml: no such file or directory" \
  -f "$WORK/missing.yaml" -y
expect_eq "nothing was written" "" "$(clusters)"

# ---- a confirmed creation ----
err="$(echo y | "$BIN" create -f "$EXAMPLE" 2>&1 >"$WORK/stdout")"
rc=$?
expect_eq "create answered y succeeds" 0 "$rc"
expect_eq "nothing on standard output" "" "$(cat "$WORK/stdout")"
expect_eq "the question, the waits and the created line, in order" \
  "Creating workload cluster 'workload-1' with namespace 'demo' using Cluster Class. Are you sure? [y/N]: waiting for cluster to be initialized...
waiting for cluster nodes to be available...
waiting for addons core packages installation...
Workload cluster 'workload-1' created" \
  "$(grep -E "Are you sure|^waiting for|created$" <<<"$err")"
expect_eq "it lists as running with the counts of the file" \
  "workload-1 demo running 1/1 3/3" \
  "$("$BIN" list | awk '$1 == "workload-1" {print $1, $2, $3, $4, $5}')"
expect_eq "the sella controller is installed on the management cluster" "True" \
  "$("${KC[@]}" get packageinstall workload-1-sella-controller -n demo -o jsonpath='{.status.conditions[?(@.type=="ReconcileSucceeded")].status}')"
"$SIM" kubeconfig --state "$STATE" --out "$WORK/wc.kubeconfig" --cluster demo/workload-1 >/dev/null
expect_eq "the other core packages are installed on the workload cluster" \
  "workload-1-fenrow-cni=True workload-1-fenrow-cpi=True workload-1-fenrow-csi=True workload-1-metrics-server=True " \
  "$(kubectl --kubeconfig "$WORK/wc.kubeconfig" get packageinstall -n corvane-system-pelmo \
      -o jsonpath='{range .items[*]}{.metadata.name}={.status.conditions[?(@.type=="ReconcileSucceeded")].status} {end}')"
expect_eq "no temporary kubeconfig is left" 0 "$(leftovers)"
[ -s "$HOME/.config/quenor/pelmo/logs/workload-1.log" ] && echo "ok   audit log written" ||
  { echo "FAIL no audit log"; FAILURES=$((FAILURES + 1)); }

check "an existing cluster is refused" 1 "" \
  "Error: cluster with name workload-1 already exists, please specify another name" \
  -- "$BIN" create -f "$EXAMPLE" -y

# ---- a core package that fails ----
# The sella controller's package in the namespace is published in another version than the
# bootstrap asks for, so its install reports ReconcileFailed.
SELLA="$("${KC[@]}" get kubernetesrelease v1.31.1---corvane.1-pelmo.1 \
  -o jsonpath='{.spec.bootstrapPackages[0].name}')"
"${KC[@]}" delete package "$SELLA" -n demo --ignore-not-found >/dev/null
"${KC[@]}" create -f - >/dev/null <<YAML
apiVersion: data.packaging.quenor.corvane.com/v1alpha1
kind: Package
metadata: {name: $SELLA, namespace: demo}
spec:
  refName: sella-controller.corvane.com
  version: 0.0.1
  releasedAt: "2025-01-01T00:00:00Z"
  template: {spec: {fetch: []}}
YAML
SELLA_VERSION="${SELLA#sella-controller.corvane.com.}"
check_end "a failed package ends the creation" 1 \
  "Error: failed waiting for workload cluster: error waiting for addons to get installed: failure while waiting for packages to be installed: package reconciliation failed. package: wl-pkg-sella-controller, reason: no version of package \"sella-controller.corvane.com\" matches the constraints \"$SELLA_VERSION\"" \
  -- env PACKAGE_INSTALL_TIMEOUT=1m "$BIN" create -f "$(variant wl-pkg -e '')" -y
expect_eq "no temporary kubeconfig after the failure" 0 "$(leftovers)"

# ---- Ctrl-C while waiting ----
set -m  # a job of its own, so that SIGINT reaches it as a terminal's Ctrl-C would
env PACKAGE_INSTALL_TIMEOUT=60m "$BIN" create -f "$(variant wl-int -e '')" -y \
  >/dev/null 2>"$WORK/int.err" &
pid=$!
set +m
for _ in $(seq 300); do
  [ -n "$(find "$HOME/.kube-pelmo/tmp" -type f 2>/dev/null)" ] && break
  sleep 0.05
done
expect_eq "the admin kubeconfig exists while the packages are waited for" 1 "$(leftovers)"
kill -INT "$pid"
wait "$pid"
expect_eq "Ctrl-C ends the wait with status 130" 130 "$?"
expect_eq "no temporary kubeconfig after Ctrl-C" 0 "$(leftovers)"
"${KC[@]}" delete package "$SELLA" -n demo >/dev/null

# ---- an apply denied by an admission webhook ----
cat >"$WORK/faults.json" <<'JSON'
{"rules": [{"method": "PATCH", "path": "/apis/cluster.x-k8s.io/*/namespaces/*/clusters/*",
            "webhook": "guard.example", "message": "clusters are frozen"}]}
JSON
"${KC[@]}" replace --raw /sim/faults -f "$WORK/faults.json" >/dev/null
err="$("$BIN" create -f "$(variant wl-denied -e '')" -y 2>&1 >/dev/null)"
expect_eq "a denied apply exits 1" 1 "$?"
expect_eq "the denial is reported" \
  "Error: failed to apply the cluster configuration: kubectl apply failed, output: error when applying Cluster \"wl-denied\" in namespace \"demo\" from TMP: admission webhook \"guard.example\" denied the request: clusters are frozen: 1 of 1 objects not applied" \
  "$(sed -E 's#from [^ ]*/kubeapply-[A-Za-z0-9]+:#from TMP:#' <<<"$err")"
"${KC[@]}" delete --raw /sim/faults >/dev/null
expect_eq "the denied cluster does not exist" "" "$("${KC[@]}" get cluster wl-denied -n demo -o name 2>/dev/null)"
expect_eq "no file left after the denial" 0 "$(leftovers)"

# ---- a control plane that never initializes (its VM class is missing) ----
# The workers keep classes the namespace has, so the capacity check passes.
stuck="$(variant wl-stuck -e 's/value: best-effort-small$/value: no-such-class/' \
  -e '/os-name=debian/a\        variables:\n          overrides:\n          - name: vmClass\n            value: best-effort-small')"
check_end "a control plane that never initializes ends the creation" 1 \
  "Error: failed waiting for workload cluster: unable to wait for cluster and get the cluster kubeconfig: error waiting for cluster to be provisioned (this may take a few minutes): timed out waiting for cluster creation, reason:'NotInitialized', message:'Control plane not yet initialized'" \
  -- env QUENOR_TEST_WAIT_SCALE=0.001 "$BIN" create -f "$stuck" -y
expect_eq "no temporary kubeconfig after the time-out" 0 "$(leftovers)"

# ---- creation without questions, then deletion ----
check_end "create -y" 0 "Workload cluster 'workload-2' created" \
  -- "$BIN" create -f "$(variant workload-2 -e '')" -y
[ -s "$HOME/.config/quenor/pelmo/logs/workload-2.log" ] || { echo "FAIL no audit log"; FAILURES=$((FAILURES + 1)); }

check "deleting a missing cluster succeeds" 0 "" \
  "The cluster nope doesn't exist or has been deleted" -- "$BIN" delete nope -y

WARNING="WARNING: Cluster annotation 'kubernetes.corvane.com/dangerous-delete-volumes-on-cluster-delete' is found, so the volumes with 'Delete' ReclaimPolicy for this cluster will be deleted."
"${KC[@]}" annotate cluster workload-2 -n demo \
  kubernetes.corvane.com/dangerous-delete-volumes-on-cluster-delete=true >/dev/null
check "the second question refused" 1 "" \
  "$WARNING
Do you want to continue with cluster deletion? [y/N]: Deleting workload cluster 'workload-2'. Are you sure? [y/N]: Error: aborted" \
  -- bash -c 'printf "y\nn\n" | "$0" delete workload-2' "$BIN"
expect_eq "a refused deletion leaves the cluster" "cluster.cluster.x-k8s.io/workload-2" \
  "$("${KC[@]}" get cluster workload-2 -n demo -o name)"
check "the warning also with --yes" 0 "" "$WARNING
Workload cluster 'workload-2' is being deleted " -- "$BIN" delete workload-2 -y
wait_gone workload-2
[ -e "$HOME/.config/quenor/pelmo/logs/workload-2.log" ] &&
  { echo "FAIL the audit log outlived the deletion"; FAILURES=$((FAILURES + 1)); }

check "delete answered y" 0 "" \
  "Deleting workload cluster 'workload-1'. Are you sure? [y/N]: Workload cluster 'workload-1' is being deleted " \
  -- bash -c 'echo y | "$0" delete workload-1' "$BIN"
wait_gone workload-1
expect_eq "listed no more" "" "$("$BIN" list | awk '$1 == "workload-1"')"

echo "create e2e: $FAILURES failure(s)"
[ "$FAILURES" -eq 0 ]
