#!/usr/bin/env bash
# Support bundle of a large cluster: `quenor-cluster support-bundler create` over SSH against
# quenor-sim, for a cluster of 6 simulated Linux nodes with 200 MiB of logs each and a workload
# cluster whose state makes a Kubernetes archive of about 600 MiB (config maps of random text in
# the system namespaces the control-plane script reads, each in the 1 MiB limit).
#
# Prints the run's wall time and peak resident memory (of the quenor-cluster process alone), the
# sizes of the output archive's entries, and, measured in the same run:
# - the gzip floor: `gzip -6` over the uncompressed tar stream of the output archive, the bytes
#   the program compresses;
# - the script time: how long some node script was running, from the stage lines of the run's
#   log (one-second timestamps): the union of the nodes' "RUN LOG COLLECTION STARTED" to
#   "... COMPLETED" spans, plus the control-plane scripts, from "Invoke harlo-cp-k8s-cmds.sh" to
#   the first "Extracting tar file" of the Kubernetes state.
# Targets: wall time <= 1.5 x gzip floor + script time; peak memory < 150 MiB. A report: exits 0
# when it measured, whether or not a target was met, and non-zero only when the run failed.
# Needs root (simulated nodes); skips otherwise.
# With --guestops a second run collects the same cluster over guest operations of the simulated
# management server and is reported the same way.
# Usage: bench/bundle.sh [--guestops] [NODE_LOG_MIB [STATE_MIB [NODES]]]   (defaults 200 600 6)
# BUNDLE_BENCH_LOG=FILE keeps a copy of each run's log (FILE.ssh, FILE.guestops).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
guestops=0
if [ "${1:-}" = --guestops ]; then
  guestops=1
  shift
fi
node_mib="${1:-200}"
state_mib="${2:-600}"
nodes="${3:-6}"
skip_unless_root
require_programs
require_tools
for tool in gzip base64 jq; do
  command -v "$tool" >/dev/null || { echo "$tool is not on the PATH" >&2; exit 1; }
done
sim=$(realpath "$sim")
bin=$(realpath "$bin")

work=$(mktemp -d "${TMPDIR:-/tmp}/bundle-bench.XXXXXX")
SIM_PID=
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
state="$work/state"
export HOME="$work/home"
mkdir -p "$HOME"
unset SUPPORT_BUNDLER_HOME SUPPORT_BUNDLER_PASSWORD

fail() {
  echo "$1" >&2
  [ -s "$work/sim.log" ] && tail -n 20 "$work/sim.log" >&2
  exit 1
}

"$sim" seed --state "$state" --clusters 1 >/dev/null
"$sim" serve --state "$state" --port 0 --pace 0 --dravik-port 0 --nodes demo/wc-0001 \
  --node-log-bytes "$((node_mib * 1048576))" 2>"$work/sim.log" &
SIM_PID=$!
for _ in $(seq 600); do
  [ -s "$state/address" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || fail "quenor-sim ended"
  sleep 0.1
done
[ -s "$state/address" ] || fail "quenor-sim did not start"
kc="$work/mgmt.kubeconfig"
wc="$work/wc.kubeconfig"
"$sim" kubeconfig --state "$state" --out "$kc" --namespace demo >/dev/null
"$sim" kubeconfig --state "$state" --out "$wc" --cluster demo/wc-0001 >/dev/null

# The seed's cluster has 5 Linux nodes, two of them in the first node pool: that pool gets the
# rest. The new machines' VMs become nodes like the others.
pool0=$(kubectl --kubeconfig "$kc" get cluster wc-0001 -o json |
  jq '.spec.topology.workers.machineDeployments[0].replicas')
extra=$((nodes - 5))
if [ "$extra" -ne 0 ]; then
  kubectl --kubeconfig "$kc" patch cluster wc-0001 --type json -p \
    "[{\"op\":\"replace\",\"path\":\"/spec/topology/workers/machineDeployments/0/replicas\",\"value\":$((pool0 + extra))}]" \
    >/dev/null
fi

# The Kubernetes state: config maps of base64 text (which gzip shrinks to about 3/4) spread over
# the namespaces the control-plane script reads. Each appears twice in its archive, as YAML and
# as a description, so the archive holds about 1.5 bytes per byte of config map data.
namespaces=(kube-system pelmo-system keymint-controller corvane-system-auth
  corvane-system-cloud-provider corvane-system-csi corvane-system-pelmo)
for ns in "${namespaces[@]}"; do
  kubectl --kubeconfig "$wc" get namespace "$ns" >/dev/null 2>&1 ||
    kubectl --kubeconfig "$wc" create namespace "$ns" >/dev/null
done
blob_raw=750000 # 1,000,000 characters of base64
maps=$(((state_mib * 1048576 * 2 / 3 + 999999) / 1000000))
start=$EPOCHREALTIME
for ((i = 0; i < maps; i++)); do
  printf '{"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"bench-state-%04d","namespace":"%s"},"data":{"blob":"' \
    "$i" "${namespaces[i % ${#namespaces[@]}]}"
  head -c "$blob_raw" /dev/urandom | base64 -w0
  printf '"}}\n'
done | kubectl --kubeconfig "$wc" create -f - >/dev/null
end=$EPOCHREALTIME
awk -v n="$maps" -v s="$start" -v e="$end" \
  'BEGIN { printf "workload cluster: %d config maps of 1,000,000 characters made in %.1f s\n", n, e - s }'

# Every node up and answering on port 22.
up=0
for _ in $(seq 1200); do
  up=0
  for d in "$state"/nodes/demo_wc-0001-*; do
    [ -s "$d/address" ] || continue
    timeout 1 bash -c "</dev/tcp/$(cat "$d/address")/22" 2>/dev/null && up=$((up + 1))
  done
  [ "$up" -ge "$nodes" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || fail "quenor-sim ended"
  sleep 0.5
done
[ "$up" -ge "$nodes" ] || fail "only $up of $nodes nodes came up"
echo "nodes: $up Linux nodes with $node_mib MiB of logs each"
wait_sim_idle

# Script time from the stage lines of a run's log ("time=... level=... msg=...", one-second
# timestamps): prints the number of node script runs, the seconds during which some node script
# ran, and the seconds of the control-plane scripts.
script_time() {
  local t msg line
  grep -E 'RUN LOG COLLECTION (STARTED|COMPLETED)|Invoke harlo-cp-k8s-cmds.sh|Extracting tar file: .*(kubectl|tools)-output' "$1" |
    while IFS= read -r line; do
      t=$(sed -E 's/^time="?([^" ]+)"? .*/\1/' <<<"$line")
      msg=$(sed -E 's/.* msg="?([^"]*)"?$/\1/' <<<"$line")
      echo "$(date -d "$t" +%s) $msg"
    done | awk '
    / RUN LOG COLLECTION STARTED / { s[$NF] = $1 }
    / RUN LOG COLLECTION COMPLETED / { n++; a[n] = s[$NF]; b[n] = $1 }
    / Invoke harlo-cp-k8s-cmds.sh / { if (!cs) cs = $1 }
    / Extracting tar file: / { if (cs && !ce) ce = $1 }
    END {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) {
        x = a[i]; a[i] = a[j]; a[j] = x; x = b[i]; b[i] = b[j]; b[j] = x }
      u = 0; hi = -1
      for (i = 1; i <= n; i++) {  # the union of the spans, sorted by start
        if (a[i] > hi) { u += b[i] - a[i]; hi = b[i] }
        else if (b[i] > hi) { u += b[i] - hi; hi = b[i] }
      }
      printf "%d %d %d\n", n, u, ce - cs }'
}

# bundle_run LABEL ARGS...: one run of support-bundler create with ARGS, measured and reported.
bundle_run() {
  local label="$1" out="$work/out-$1" rc=0 start end wall archive log rss floor tar_mib
  shift
  mkdir -p "$out"
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/rss" "$bin" support-bundler create -c wc-0001 -n demo \
    -k "$kc" -o "$out" "$@" >"$work/console" 2>&1 </dev/null || rc=$?
  end=$EPOCHREALTIME
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
  archive=$(ls "$out"/*-support-bundle.tar.gz 2>/dev/null || true)
  if [ "$rc" -ne 0 ] || [ -z "$archive" ]; then
    tail -n 20 "$work/console" >&2
    fail "the $label run failed (status $rc)"
  fi
  log=$(ls "$out"/*-support-bundle.log)
  if [ -n "${BUNDLE_BENCH_LOG:-}" ]; then cp "$log" "$BUNDLE_BENCH_LOG.$label"; fi
  rss=$(tail -n 1 "$work/rss")

  echo "run over $label: entries of the output archive"
  tar -tvzf "$archive" | awk '{ printf "  %-50s %8.1f MiB\n", $6, $3 / 1048576; t += $3 }
    END { printf "  %-50s %8.1f MiB\n", "(all entries)", t / 1048576 }'
  stat -c %s "$archive" | awk '{ printf "  %-50s %8.1f MiB\n", "(output archive)", $1 / 1048576 }'

  # The gzip floor over the same bytes.
  gzip -dc "$archive" >"$work/stream.tar"
  start=$EPOCHREALTIME
  gzip -6 -c "$work/stream.tar" >/dev/null
  end=$EPOCHREALTIME
  floor=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
  tar_mib=$(stat -c %s "$work/stream.tar" | awk '{ printf "%.0f", $1 / 1048576 }')
  rm -f "$work/stream.tar" "$archive"

  local spans node_scripts cp_scripts
  read -r spans node_scripts cp_scripts < <(script_time "$log")
  [ "$spans" -eq "$nodes" ] || fail "the $label log shows $spans node script runs, not $nodes"
  awk -v w="$wall" -v m="$rss" -v f="$floor" -v tm="$tar_mib" -v ns="$node_scripts" \
    -v cs="$cp_scripts" 'BEGIN {
    script = ns + cs; budget = 1.5 * f + script; mib = m / 1024;
    printf "  wall time                              %8.2f s\n", w;
    printf "  peak resident memory                   %8.1f MiB\n", mib;
    printf "  gzip -6 over the tar stream (%5d MiB) %8.2f s (the floor)\n", tm, f;
    printf "  node scripts (from the log, +-1 s)     %8d s\n", ns;
    printf "  control-plane scripts (from the log)   %8d s\n", cs;
    printf "  wall / (1.5 x floor + scripts)         %8.2f (target <= 1)\n", w / budget;
    printf "  peak memory / 150 MiB                  %8.2f (target < 1)\n", mib / 150;
    printf "%s wall time %.2f s against %.2f s\n", (w <= budget) ? "PASS" : "MISS", w, budget;
    printf "%s peak memory %.1f MiB against 150 MiB\n", (mib < 150) ? "PASS" : "MISS", mib }'
}

bundle_run ssh --channel ssh
if [ "$guestops" = 1 ]; then
  dk=$(cat "$state/dravik-address")
  cfg="$work/bundler.yaml"
  printf 'password: "%s"\nca-certificate: %s\n' "$(jq -r .password "$state/dravik.json")" \
    "$state/ca.crt" >"$cfg"
  bundle_run guestops -v "$dk" -u "$(jq -r .user "$state/dravik.json")" --config "$cfg"
fi
