#!/usr/bin/env bash
# End-to-end test of `quenor-cluster upgrade` and `available-upgrades get` against quenor-sim
# with its controllers: the releases a cluster is offered, an upgrade by release prefix and one
# to the newest release until every machine runs it, the legacy cluster kind, the refusals
# (not running, nothing offered, no match, no version) with the Cluster left as it was, a wait
# that times out behind a pre-drain hook, --force, and the progress line on a terminal only.
# Usage: upgrade_test.sh QUENOR_CLUSTER QUENOR_SIM
set -uo pipefail

BIN="${1:?usage: upgrade_test.sh QUENOR_CLUSTER QUENOR_SIM}"
SIM="${2:?usage: upgrade_test.sh QUENOR_CLUSTER QUENOR_SIM}"
source "$(dirname "$0")/../lib.sh"
e2e_require_kubectl
e2e_init upgrade-e2e
export HOME="$WORK/home"
mkdir -p "$HOME"
# Polls every 0.15 s and pauses 0.6 s instead of 15 s and 60 s; the waits count as always.
export QUENOR_TEST_WAIT_SCALE=0.01

"$SIM" seed --state "$STATE" --clusters 1 --demo >/dev/null
# configure: the CLI configuration and kubeconfig of the running server.
configure() {
  "$SIM" cli-config --state "$STATE" --out "$WORK/cli.yaml" --kubeconfig "$WORK/kubeconfig" \
    --namespace demo >/dev/null
}
start_server --pace 50ms
configure
export QUENOR_CONFIG="$WORK/cli.yaml"
KC=(kubectl --kubeconfig "$WORK/kubeconfig" -n demo)

V1314=v1.31.4+corvane.1-pelmo.2
V1320=v1.32.0+corvane.1-pelmo.1

# The object's resourceVersion; "unread" when it cannot be read (so it never equals itself).
rv() {
  "${KC[@]}" get "${2:-cluster}" "$1" -o jsonpath='{.metadata.resourceVersion}' 2>/dev/null ||
    echo "unread-$RANDOM"
}
# The distinct versions of a cluster's machines.
machine_versions() {
  "${KC[@]}" get machines -l "cluster.x-k8s.io/cluster-name=$1" \
    -o jsonpath='{range .items[*]}{.spec.version}{"\n"}{end}' | sort -u
}
listed() { "$BIN" list -n demo 2>/dev/null | awk -v c="$1" '$1 == c {print $3, $6, $7}'; }
refused() { test "$RC" = 1 -a "$OUT" = "" -a "$ERR" = "Error: $1"; }
# The lines an upgrade of a class-based cluster logs on its way to the version.
upgrade_lines() {
  printf '%s\n' \
    "Upgrading kubernetes cluster to \`$2\` version, mkr version: \`$2\`" \
    "Waiting for kubernetes version to be updated for control plane nodes..." \
    "waiting for kubernetes version $2 update" \
    "Waiting for kubernetes version to be updated for worker nodes..." \
    "waiting for kubernetes version $2 update" \
    "Cluster '$1' successfully upgraded to kubernetes version '$2'"
}

# ---- what a cluster is offered ----
run available-upgrades get demo-running -n demo
check_that "offered: the condition's releases, in release order" test "$RC" = 0 -a "$ERR" = "" -a "$OUT" = "$(cat <<EOT
  NAME                         VERSION                    COMPATIBLE  
  v1.31.4---corvane.1-pelmo.2  $V1314  True        
  v1.32.0---corvane.1-pelmo.1  $V1320  True        
EOT
)"
run avup get demo-legacy -n demo
check_that "offered to the legacy cluster" test "$RC" = 0 -a "$(echo "$OUT" | awk 'NR > 1 {print $1}' | tr '\n' ' ')" = \
  "v1.31.1---corvane.1-pelmo.1 v1.31.4---corvane.1-pelmo.2 "
run avup get nope -n demo
check_that "offered: a missing cluster" refused \
  'unable to get cluster "nope" from namespace "demo": clusters.cluster.x-k8s.io "nope" not found'

# ---- refusals leave the Cluster as it was ----
before="$(rv demo-updating)"
run upgrade demo-updating -n demo -y
check_that "not running: refused" refused \
  "cannot upgrade the cluster when it is not running. Instead, use --force to ignore the check"
check_that "not running: nothing written" test "$(rv demo-updating)" = "$before"
before="$(rv demo-running)"
run upgrade demo-running -n demo --kr v1.22 -y
check_that "no release matches --kr v1.22" refused \
  "cluster cannot be upgraded, no compatible upgrades found matching the KR name/prefix 'v1.22', available compatible upgrades [v1.31.4---corvane.1-pelmo.2 v1.32.0---corvane.1-pelmo.1]"
run upgrade demo-running -n demo --kr v1.3 -y
check_that "v1.3 is no prefix of v1.31.4" test "$RC" = 1 -a "${ERR#*KR name/prefix }" != "$ERR"
check_that "no match: nothing written" test "$(rv demo-running)" = "$before"

# ---- to the next release by prefix, then to the newest ----
run upgrade demo-running -n demo --kr v1.31 -y
check_that "--kr v1.31: upgraded, nothing on standard output" test "$RC" = 0 -a "$OUT" = ""
check_that "--kr v1.31: the logged steps" test "$ERR" = "$(upgrade_lines demo-running "$V1314")"
check_that "--kr v1.31: every machine runs it" test "$(machine_versions demo-running)" = "$V1314"
check_that "--kr v1.31: the listing shows the new release" test "$(listed demo-running)" = \
  "running $V1314 v1.31.4---corvane.1-pelmo.2"
check_that "no terminal, no escapes" bash -c '! grep -q $'"'"'\e'"'"' <<<"$0"' "$ERR"
run avup get demo-running -n demo
check_that "offered afterwards: the newest only" test "$(echo "$OUT" | awk 'NR > 1 {print $1}')" = \
  "v1.32.0---corvane.1-pelmo.1"

run upgrade demo-running -n demo -y
check_that "no --kr: the newest release" test "$RC" = 0 -a "$ERR" = "$(upgrade_lines demo-running "$V1320")"
check_that "no --kr: every machine runs it" test "$(machine_versions demo-running)" = "$V1320"
run get demo-running -n demo
check_that "get: running at the new version, every object ready" \
  bash -c 'grep -q "^  demo-running  demo  *running  *3/3  *3/3  *v1.32.0+corvane.1-pelmo.1 " <<<"$0" &&
           ! grep -Eq " (False|Unknown) " <<<"$0"' "$OUT"

run avup get demo-running -n demo
check_that "nothing offered: the no-upgrades text" test "$RC" = 0 -a "$ERR" = "" -a \
  "$OUT" = "no available upgrades for cluster 'demo-running', namespace 'demo'"
before="$(rv demo-running)"
run upgrade demo-running -n demo -y
check_that "nothing offered: refused" refused "no available upgrades for cluster 'demo-running', namespace 'demo'"
check_that "nothing offered: nothing written" test "$(rv demo-running)" = "$before"
run upgrade demo-running -n demo --kr v1.32.0---corvane.1-pelmo.1 -y
check_that "--kr naming the running release: accepted" test "$RC" = 0 -a "$(machine_versions demo-running)" = "$V1320"

# ---- the legacy kind ----
run upgrade demo-legacy -n demo -y
check_that "legacy: upgraded to the newest offered" test "$RC" = 0 -a "$ERR" = "$(printf '%s\n' \
  "Patching MostriKubernetesCluster object with the kubernetes version $V1314..." \
  "Waiting for the MostriKubernetesCluster kubernetes version update and it may take a while..." \
  "Cluster 'demo-legacy' successfully upgraded to kubernetes version '$V1314'")"
check_that "legacy: every release reference names the release" test \
  "$("${KC[@]}" get mostrikubernetescluster demo-legacy -o jsonpath='{.spec.topology.controlPlane.mkr.reference.name} {.spec.topology.nodePools[*].mkr.reference.name}')" = \
  "v1.31.4---corvane.1-pelmo.2 v1.31.4---corvane.1-pelmo.2"
check_that "legacy: every machine runs it" test "$(machine_versions demo-legacy)" = "$V1314"
check_that "legacy: the listing shows it" test "$(listed demo-legacy)" = "running $V1314 v1.31.4---corvane.1-pelmo.2"

# ---- a worker held by a pre-drain hook: the wait gives up ----
held="$("${KC[@]}" get machines -l cluster.x-k8s.io/cluster-name=wc-0001 -o name | grep -- '-np-1-' | head -1)"
"${KC[@]}" annotate "$held" pre-drain.delete.hook.machine.cluster.x-k8s.io/e2e=hold >/dev/null
run upgrade wc-0001 -n demo --kr v1.31 -y --timeout 15m
check_that "held worker: the worker wait times out" test "$RC" = 1 -a "$(tail -1 <<<"$ERR")" = \
  "Error: error waiting for kubernetes version update for worker nodes: timed out waiting for update to complete"
check_that "held worker: the patch stays, the cluster is updating" test "$(listed wc-0001)" = \
  "updating $V1314 v1.31.4---corvane.1-pelmo.2"
before="$(rv wc-0001)"
run upgrade wc-0001 -n demo --kr v1.31.4---corvane.1-pelmo.2 -y
check_that "updating: refused without --force" refused \
  "cannot upgrade the cluster when it is not running. Instead, use --force to ignore the check"
check_that "updating: nothing written" test "$(rv wc-0001)" = "$before"
"${KC[@]}" annotate "$held" pre-drain.delete.hook.machine.cluster.x-k8s.io/e2e- >/dev/null
# With --force, and on a terminal: the progress line shows while the waits poll.
if command -v script >/dev/null; then
  script -qec "'$BIN' upgrade wc-0001 -n demo --kr v1.31.4---corvane.1-pelmo.2 -y --force" \
    "$WORK/typescript" >/dev/null
  RC=$?
  ERR="$(cat -v "$WORK/typescript")"
  check_that "--force on a terminal: the progress line" \
    bash -c 'grep -qF "^[[K[" <<<"$0" && grep -qF "] wc-0001: Provisioned, control plane 1/1 ready, workers " <<<"$0" &&
             grep -qF "Cluster '"'"'wc-0001'"'"' successfully upgraded" <<<"$0"' "$ERR"
else
  run upgrade wc-0001 -n demo --kr v1.31.4---corvane.1-pelmo.2 -y --force
fi
check_that "--force: finished once the hook is gone" test "$RC" = 0 -a "$(machine_versions wc-0001)" = "$V1314" \
  -a "$(listed wc-0001)" = "running $V1314 v1.31.4---corvane.1-pelmo.2"

# ---- clusters whose platform reports no upgrades (controllers off, the condition removed) ----
stop_server
start_server --no-controllers
configure
drop_updates_available() {
  local i
  i="$("${KC[@]}" get cluster "$1" -o json | jq '.status.conditions | map(.type) | index("UpdatesAvailable")')"
  "${KC[@]}" patch cluster "$1" --subresource=status --type=json -p \
    "[{\"op\":\"test\",\"path\":\"/status/conditions/$i/type\",\"value\":\"UpdatesAvailable\"},{\"op\":\"remove\",\"path\":\"/status/conditions/$i\"}]" >/dev/null
}
if command -v jq >/dev/null; then
  drop_updates_available wc-0001
  drop_updates_available demo-legacy
  run avup get wc-0001 -n demo
  check_that "no condition: nothing printed" test "$RC" = 0 -a "$OUT" = "" -a "$ERR" = ""
  before="$(rv wc-0001)"
  run upgrade wc-0001 -n demo -y
  check_that "no condition: an empty version is refused" refused "Kubernetes Version cannot be empty for upgrade"
  check_that "no condition: nothing written" test "$(rv wc-0001)" = "$before"
  before="$(rv demo-legacy mostrikubernetescluster)"
  run upgrade demo-legacy -n demo -y
  check_that "legacy, no condition: refused too" refused "Kubernetes Version cannot be empty for upgrade"
  check_that "legacy, no condition: no release reference touched" \
    test "$(rv demo-legacy mostrikubernetescluster)" = "$before"
else
  echo "jq not found; skipping the clusters without the condition"
fi

echo "$PASSES passed, $FAILURES failed"
[ "$FAILURES" = 0 ]
