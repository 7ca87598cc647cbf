#!/usr/bin/env bash
# quenor-sim under load: stores N Cluster objects (default 20,000) through the REST API, then
# reports the creation rate, the memory the server holds per object, the time to list all of
# them (one JSON list over HTTPS, and `kubectl get -A` with its paging), the state file size and
# the time to reload that state on start.
# Usage: bench/sim_list.sh [objects] [runs]   (BUILD_DIR selects the build, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
objects="${1:-20000}"
runs="${2:-5}"
build="${BUILD_DIR:-build}"
sim="$build/sim/quenor-sim"
if [ ! -x "$sim" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target quenor-sim >/dev/null
fi
command -v python3 >/dev/null || { echo "python3 is needed to load the server" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sim-list-bench.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start() {
  rm -f "$work/state/address"
  local t0=$EPOCHREALTIME
  "$sim" serve --state "$work/state" --port 0 2>"$work/sim.log" &
  sim_pid=$!
  for _ in $(seq 600); do
    [ -s "$work/state/address" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
    sleep 0.05
  done
  [ -s "$work/state/address" ] || { echo "quenor-sim did not start" >&2; exit 1; }
  start_seconds=$(awk -v s="$t0" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f", e - s }')
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$sim_pid/status"; }

start
addr=$(cat "$work/state/address")
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["tokens"][0]["token"])' "$work/state/tokens.json")
"$sim" kubeconfig --state "$work/state" --out "$work/kubeconfig" >/dev/null
curl_() { curl -sS --fail --cacert "$work/state/ca.crt" -H "Authorization: Bearer $token" "$@"; }
curl_ -X POST -H 'Content-Type: application/json' \
  --data '{"apiVersion":"v1","kind":"Namespace","metadata":{"name":"bench"}}' "$addr/api/v1/namespaces" >/dev/null
sleep 0.5
rss_before=$(rss_kib)

# Creates the objects over 4 kept-alive connections.
load_seconds=$(python3 - "$addr" "$token" "$work/state/ca.crt" "$objects" <<'PY'
import http.client, json, ssl, sys, threading, time, urllib.parse
addr, token, ca, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
u = urllib.parse.urlparse(addr)
ctx = ssl.create_default_context(cafile=ca)
path = "/apis/cluster.x-k8s.io/v1beta2/namespaces/bench/clusters"
def body(i):
    return json.dumps({
        "apiVersion": "cluster.x-k8s.io/v1beta2", "kind": "Cluster",
        "metadata": {"name": "wc-%05d" % i, "labels": {"env": ["dev", "prod"][i % 2],
                     "run.quenor.corvane.com/mkr": "v1.31.1---corvane.1-pelmo.1"},
                     "annotations": {"PELMOOperationInfo": "{\"Operation\":\"Create\",\"OperationTimeout\":1800}"}},
        "spec": {"topology": {"classRef": {"name": "builtin-generic-v3.1.0"}, "version": "v1.31.1+corvane.1-pelmo.1",
                 "controlPlane": {"replicas": 3},
                 "workers": {"machineDeployments": [{"class": "node-pool", "name": "np-1", "replicas": 3}]},
                 "variables": [{"name": "vmClass", "value": "best-effort-small"},
                               {"name": "storageClass", "value": "fast"}]}}})
failed = []
def worker(k):
    c = http.client.HTTPSConnection(u.hostname, u.port, context=ctx)
    for i in range(k, n, 4):
        c.request("POST", path, body(i), {"Authorization": "Bearer " + token, "Content-Type": "application/json"})
        r = c.getresponse(); r.read()
        if r.status != 201: failed.append(r.status)
t = time.time()
threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
[th.start() for th in threads]; [th.join() for th in threads]
if failed: sys.exit("%d creates failed, e.g. %s" % (len(failed), failed[0]))
print("%.2f" % (time.time() - t))
PY
)
sleep 0.5
rss_after=$(rss_kib)

# Median of $runs runs of a command, in seconds.
median() {
  for _ in $(seq "$runs"); do
    local s=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", e - s }'
  done | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
count=$(curl_ "$addr/apis/cluster.x-k8s.io/v1beta2/clusters" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["items"]))')
[ "$count" = "$objects" ] || { echo "listed $count objects, expected $objects" >&2; exit 1; }
list_json=$(median curl_ -o /dev/null "$addr/apis/cluster.x-k8s.io/v1beta2/clusters")
list_selector=$(median curl_ -o /dev/null "$addr/apis/cluster.x-k8s.io/v1beta2/clusters?labelSelector=env%3Ddev")
kubectl_all=""
if command -v kubectl >/dev/null; then
  kubectl_all=$(median kubectl --kubeconfig "$work/kubeconfig" get clusters.cluster.x-k8s.io -A -o name)
fi

kill "$sim_pid"; wait "$sim_pid" || true; sim_pid=""
state_mib=$(awk -v b="$(stat -c %s "$work/state/state.json")" 'BEGIN { printf "%.1f", b / 1048576 }')
start
reload_seconds=$start_seconds

per_object=$(( (rss_after - rss_before) * 1024 / objects ))
echo "objects stored:                 $objects"
echo "create rate:                    $(awk -v n="$objects" -v s="$load_seconds" 'BEGIN { printf "%.0f", n / s }') objects/s (4 connections)"
echo "server memory held:             $(( (rss_after - rss_before) / 1024 )) MiB ($per_object bytes per object; RSS $(( rss_after / 1024 )) MiB)"
echo "list all (JSON over HTTPS):     ${list_json}s median of $runs"
echo "list with label selector:       ${list_selector}s median of $runs (half match)"
[ -z "$kubectl_all" ] || echo "kubectl get -A -o name:         ${kubectl_all}s median of $runs (pages of 500)"
echo "state file:                     ${state_mib} MiB"
echo "restart with that state:        ${reload_seconds}s to serving"
