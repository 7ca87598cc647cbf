#!/usr/bin/env bash
# Cost of `quenor-cluster create -f ... -y` on quenor-sim with QUENOR_TEST_WAIT_SCALE=0.01.
#
#  1. Pace 0 (the simulator settles a cluster before the apply returns): the plug-in's own cost
#     per creation, its CPU time (user + system) and the requests it sends, against
#     `kubectl apply -f` of the same file in the same run. Target: CPU time under 0.2 s.
#  2. Pace 300ms (the cluster takes a few seconds to come up): where the time goes (CPU vs
#     waiting) and how busy the poll loops are: for every path polled, the median gap between
#     two requests against the interval the waits poll it at (scaled by the same 0.01; a wait
#     handing over to the next one reads at once, so single short gaps are expected), and the
#     requests per second during the waits.
# Usage: bench/create.sh [runs]   (builds the programs first when they are missing)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
. bench/lib.sh
require_programs
require_tools
example="$PWD/examples/cluster.yaml"

work=$(mktemp -d "${TMPDIR:-/tmp}/create-bench.XXXXXX")
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" QUENOR_CONFIG="$work/cli.yaml" QUENOR_TEST_WAIT_SCALE=0.01
mkdir -p "$HOME"
unset KUBECONFIG PACKAGE_INSTALL_TIMEOUT

# serve PACE: the simulator on the state, every request logged with the time it was answered.
serve() {
  rm -f "$work/state/address"
  "$sim" serve --state "$work/state" --port 0 --pace "$1" --log-requests \
    2> >(while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done >>"$work/sim.log") &
  SIM_PID=$!
  for _ in $(seq 600); do [ -s "$work/state/address" ] && break; sleep 0.1; done
  [ -s "$work/state/address" ] || { echo "quenor-sim did not start" >&2; exit 1; }
  "$sim" cli-config --state "$work/state" --out "$QUENOR_CONFIG" --kubeconfig "$work/kubeconfig" \
    --namespace demo >/dev/null
}
# variant NAME: the example under another name.
variant() { sed "s/name: workload-1/name: $1/" "$example" >"$work/$1.yaml"; echo "$work/$1.yaml"; }
log_lines() { sleep 0.3; wc -l <"$work/sim.log"; }
# timed COMMAND...: "wall user sys" of one run.
timed() { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -n 1; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$sim" seed --state "$work/state" --clusters 0 >/dev/null
: >"$work/sim.log"
serve 0
wait_sim_idle

# ---- 1. the plug-in's own cost ----
: >"$work/ours" ; : >"$work/ref"
for i in $(seq "$runs"); do
  before=$(log_lines)
  read -r wall user sys < <(timed "$bin" create -f "$(variant "bench-$i")" -y)
  after=$(log_lines)
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') $((after - before))" >>"$work/ours"
  read -r wall user sys < <(timed kubectl --kubeconfig "$work/kubeconfig" apply -f "$(variant "ref-$i")")
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')" >>"$work/ref"
done
ours_wall=$(awk '{print $1}' "$work/ours" | median)
ours_cpu=$(awk '{print $2}' "$work/ours" | median)
ours_req=$(awk '{print $3}' "$work/ours" | median)
ref_wall=$(awk '{print $1}' "$work/ref" | median)
ref_cpu=$(awk '{print $2}' "$work/ref" | median)
echo "create at pace 0 ($runs runs, medians)"
printf '%-52s %10s %10s %10s\n' "" "wall s" "CPU s" "requests"
printf '%-52s %10s %10s %10s\n' "quenor-cluster create -f cluster.yaml -y" "$ours_wall" "$ours_cpu" "$ours_req"
printf '%-52s %10s %10s %10s\n' "kubectl apply -f cluster.yaml (applies, no waits)" "$ref_wall" "$ref_cpu" "-"
awk -v ow="$ours_wall" -v oc="$ours_cpu" -v rw="$ref_wall" -v rc="$ref_cpu" 'BEGIN {
  printf "ratio (ours/kubectl apply): wall %.2f, CPU %.2f\n", (rw > 0 ? ow / rw : 0), (rc > 0 ? oc / rc : 0)
  printf "plug-in CPU time %.3f s: target < 0.200 s %s\n", oc, (oc < 0.2 ? "met" : "NOT MET") }'

# ---- 2. waiting at pace 300ms ----
stop_sim
serve 300ms
wait_sim_idle
start_line=$(log_lines)
read -r wall user sys < <(timed "$bin" create -f "$(variant paced)" -y)
end_line=$(log_lines)
sed -n "$((start_line + 1)),${end_line}p" "$work/sim.log" >"$work/paced.log"
echo
echo "create at pace 300ms: wall ${wall} s, CPU $(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') s," \
  "$(wc -l <"$work/paced.log") requests; waiting (wall - CPU): $(awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", w - u - s}') s"
# Intervals the waits poll each path at, times 0.01 (the fastest loop that reads the path).
awk '
  function spec(path) {
    if (path ~ /\/clusterbootstraps\//) return 0.05           # 5 s
    if (path ~ /\/packages\//) return 0.05                    # 5 s
    if (path ~ /\/secrets\//) return 0.05                     # 5 s
    if (path ~ /\/packageinstalls\//) return 0.10             # 10 s
    if (path ~ /\/clusters\/|\/machines$|\/kubeadmcontrolplanes$|\/machinedeployments$/)
      return 0.10                                             # 10 s (ready), 15 s (initialized)
    return 0
  }
  $2 == "GET" {
    path = $3; sub(/\?.*/, "", path)
    if (path in last) gaps[path] = gaps[path] " " ($1 - last[path])
    last[path] = $1; n[path]++
    times[++count] = $1
    if (first == "") first = $1
    final = $1
  }
  function median(list,   a, k, i, j, t) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return a[int((k + 1) / 2)]
  }
  END {
    printf "%-84s %5s %12s %8s\n", "path polled (GET, three requests or more)", "n", "median gap s", "spec s"
    busy = 0
    for (p in n) if (n[p] > 2) {
      s = spec(p); m = median(gaps[p])
      flag = (s > 0 && m < 0.9 * s) ? "  BUSIER THAN SPEC" : ""
      if (flag != "") busy++
      printf "%-84s %5d %12.3f %8s%s\n", p, n[p], m, (s > 0 ? sprintf("%.3f", s) : "-"), flag
    }
    # The busiest second: the most requests in any window of one second.
    peak = 0
    for (i = 1; i <= count; i++) {
      k = 0; for (j = i; j <= count && times[j] < times[i] + 1; j++) k++
      if (k > peak) peak = k
    }
    printf "GET requests per second during the create: mean %.1f, busiest second %d\n",
      (final > first ? count / (final - first) : count), peak
    printf "poll loops busier than their interval: %d\n", busy
  }' "$work/paced.log"
