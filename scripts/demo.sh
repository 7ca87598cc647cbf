#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the management-cluster simulator with
# seeded clusters in a temporary directory, points a temporary HOME, CLI configuration and
# kubeconfig at it, and runs the plug-in's commands against it.
#
#   scripts/demo.sh            run the demo and clean up
#   scripts/demo.sh --keep     leave the simulator running (prints how to use and stop it)
#
# Settings: CLUSTERS (extra ready clusters to seed, default 3), PACE (the simulator's step,
# default 1s), JOBS (build jobs), BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

keep=0
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done
clusters="${CLUSTERS:-3}"
pace="${PACE:-1s}"
case "$clusters" in ''|*[!0-9]*) echo "demo.sh: CLUSTERS must be a number" >&2; exit 2 ;; esac

scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quenor-ccache}"
# Paths inside the checkout are hashed relative to it, so clones in other places share the cache.
export CCACHE_BASEDIR="$PWD"
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target quenor-cluster quenor-sim

bin="$(cd "$build" && pwd)/src/quenor-cluster"
sim="$(cd "$build" && pwd)/sim/quenor-sim"
work="$(mktemp -d "${TMPDIR:-/tmp}/quenor-demo.XXXXXX")"
chmod 700 "$work"
sim_pid=""

cleanup() {
  local status=$?
  if [ "$keep" -eq 1 ] && [ "$status" -eq 0 ]; then
    return
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  return "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

state="$work/state"
echo "\$ quenor-sim seed --state $state --clusters $clusters --demo"
"$sim" seed --state "$state" --clusters "$clusters" --demo

# As root the first seeded cluster's VMs also become simulated nodes (sandboxes with an SSH
# server and a guest agent) that the support bundle collects from.
bundle_cluster=demo-running
node_flags=()
if [ "$(id -u)" -eq 0 ] && [ "$clusters" -ge 1 ]; then
  bundle_cluster=wc-0001
  node_flags=(--nodes demo/wc-0001 --node-log-bytes 500000)
fi
"$sim" serve --state "$state" --port 0 --pace "$pace" --dravik-port 0 "${node_flags[@]}" \
  >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$state/address" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "demo.sh: quenor-sim did not start:" >&2
    cat "$work/sim.log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -s "$state/address" ] || { echo "demo.sh: quenor-sim did not start in time" >&2; exit 1; }
echo "quenor-sim serves $(cat "$state/address") (pid $sim_pid, state $state)"
# The management server beside it (sessions, single sign-on, roles, guest-operation checks).
echo "\$ quenor-sim dravik --state $state"
"$sim" dravik --state "$state"

# A home of its own: the plug-in's configuration, logs and kubeconfigs stay in the demo's folder.
export HOME="$work/home"
mkdir -p "$HOME/.kube" "$HOME/.config/quenor"
export QUENOR_CONFIG="$HOME/.config/quenor/config.yaml"
export KUBECONFIG="$HOME/.kube/config"
"$sim" cli-config --state "$state" --out "$QUENOR_CONFIG" --kubeconfig "$KUBECONFIG" \
  --namespace demo >/dev/null

run() {
  echo
  echo "\$ quenor-cluster $*"
  "$bin" "$@"
}
run --help
run list
run list -A -o yaml
run get demo-running
run get demo-deleting --show-details --show-all-conditions machine
# kubectl shows the results where it is installed.
kubectl_shows() {
  command -v kubectl >/dev/null || return 0
  echo
  echo "\$ kubectl $*"
  kubectl "$@"
}
run available-upgrades get demo-running
# The simulator rolls the machines one pace at a time; QUENOR_TEST_WAIT_SCALE makes the
# plug-in poll it every 0.75 s instead of every 15 s (never set it against a real cluster).
QUENOR_TEST_WAIT_SCALE=0.05 run upgrade demo-running --kr v1.31 -y
run list
# Worker capacity: seven workers spread over the pools, a pool added from the example file.
run scale demo-running -w 7
run node-pool set demo-running -f examples/node-pool.yaml
run node-pool list demo-running
run node-pool delete demo-running -n np-gpu
run kubeconfig get demo-running --export-file "$work/demo-running.kubeconfig"
kubectl_shows --kubeconfig "$work/demo-running.kubeconfig" config get-contexts
# A Tessaly namespace context on top: the authenticator lands on the workload cluster.
"$sim" cli-config --state "$state" --out "$work/tessaly.yaml" --kubeconfig "$KUBECONFIG" \
  --namespace demo --tessaly demo >/dev/null
QUENOR_CONFIG="$work/tessaly.yaml" run register-quenora-jwt-authenticator demo-running
"$sim" kubeconfig --state "$state" --out "$work/demo-running-admin.kubeconfig" \
  --cluster demo/demo-running >/dev/null
kubectl_shows --kubeconfig "$work/demo-running-admin.kubeconfig" get jwtauthenticators
# Machine health checks: one pool's section of the topology; the simulator regenerates the check.
run machinehealthcheck node set demo-running --machine-deployment np-1 \
  --unhealthy-conditions Ready:False:5m --max-unhealthy 40%
run machinehealthcheck control-plane get demo-running
kubectl_shows -n demo get machinehealthchecks -l cluster.x-k8s.io/cluster-name=demo-running \
  -o custom-columns=NAME:.metadata.name,MAXUNHEALTHY:.spec.remediation.triggerIf.unhealthyLessThanOrEqualTo
# A new cluster from the example file: applied, then waited for (the plug-in looks every 15 s,
# as it does on a real platform) until it runs with its core packages; then deleted again.
run create -f examples/cluster.yaml -y
run list
run delete workload-1 -y
run delete no-such-cluster -y

# A support bundle on the guest-operations channel, the operator's password in a config file
# (0600): the run creates its temporary account on the management server, collects every node
# through it (one bar per node), and removes the account at the end. Without root the simulator
# has no nodes, and each node of the run says that its guest cannot be reached.
dravik_field() { "$sim" dravik --state "$state" | sed -n "s/^$1: //p"; }
printf 'password: "%s"\nca-certificate: %s\n' "$(dravik_field password)" "$state/ca.crt" \
  >"$work/bundler.yaml"
chmod 600 "$work/bundler.yaml"
mkdir -p "$work/bundle"
if [ "${#node_flags[@]}" -gt 0 ]; then
  # Wait (at most a minute) for the nodes to come up.
  for _ in $(seq 600); do
    [ "$(ls "$state"/nodes/*/address 2>/dev/null | wc -l)" -ge 5 ] && break
    sleep 0.1
  done
fi
run support-bundler create -c "$bundle_cluster" -n demo -o "$work/bundle" -k "$KUBECONFIG" \
  -v "$(dravik_field address)" -u "$(dravik_field user)" --config "$work/bundler.yaml" \
  --progress-bar </dev/null
ls "$work/bundle"
echo "\$ tar tzvf $work/bundle/*-support-bundle.tar.gz"
tar tzvf "$work"/bundle/*-support-bundle.tar.gz
if [ "${#node_flags[@]}" -gt 0 ]; then
  # The same cluster over SSH with the cluster's node account, control-plane nodes only.
  mkdir -p "$work/bundle-ssh"
  run support-bundler create -c "$bundle_cluster" -n demo -o "$work/bundle-ssh" -k "$KUBECONFIG" \
    --channel ssh --controlplane-node-only
  tar tzvf "$work"/bundle-ssh/*-support-bundle.tar.gz
fi

# The simulator serves the Cluster API kinds in both versions and refuses what a management
# cluster refuses.
if command -v kubectl >/dev/null; then
  kube() {
    echo
    echo "\$ kubectl $*"
    kubectl --request-timeout=20s "$@" || true
  }
  kube get clusters.v1beta1.cluster.x-k8s.io
  kube patch cluster demo-running --type merge \
    -p '{"spec":{"topology":{"version":"v1.29.8+corvane.1-pelmo.1"}}}'
fi

if [ "$keep" -eq 1 ]; then
  cat <<EOT

The simulator keeps running (pid $sim_pid). To use it:
  export HOME=$HOME QUENOR_CONFIG=$QUENOR_CONFIG KUBECONFIG=$KUBECONFIG
  $bin list -A
  $bin create -f $PWD/examples/cluster.yaml       # once the demo's workload-1 is gone
To stop it and remove the demo's files:
  kill $sim_pid; rm -rf $work
EOT
fi
