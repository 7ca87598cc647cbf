#!/usr/bin/env bash
# Node archive download: a 250 MiB archive on a simulated node is streamed over SSH into the
# output archive in 100 MiB pieces (build/bench/node_download_bench). Prints the pieces, the
# growth of the process's peak memory during the download against one piece (target: one
# 100 MiB buffer plus a small constant), and the time against the system's scp client fetching
# the same file in the same run. Needs root (simulated nodes).
# Usage: bench/node_download.sh [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
mib="${1:-250}"
build="${BUILD_DIR:-build}"
sim="$build/sim/quenor-sim"
bench="$build/bench/node_download_bench"
skip_unless_root
if [ ! -x "$sim" ] || [ ! -x "$bench" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target quenor-sim node_download_bench >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/node-download-bench.XXXXXX")
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
"$sim" seed --state "$work/state" --clusters 1 >/dev/null
"$sim" serve --state "$work/state" --port 0 --pace 0 --nodes demo/wc-0001 \
  --node-log-bytes 1000 2>"$work/sim.log" &
SIM_PID=$!

node=
for _ in $(seq 200); do
  for d in "$work"/state/nodes/demo_wc-0001-np-*; do
    if [ -s "$d/address" ] && timeout 1 bash -c "</dev/tcp/$(cat "$d/address")/22" 2>/dev/null; then
      node=$d
      break 2
    fi
  done
  sleep 0.1
done
[ -n "$node" ] || { cat "$work/sim.log" >&2; echo "no node came up" >&2; exit 1; }
ip=$(cat "$node/address")
host=$(basename "$node")
host=${host#demo_}
archive="$node/home/corvane-system-user/support-bundle.tar.gz"
head -c "$((mib * 1048576))" /dev/urandom >"$archive"
chmod 0644 "$archive"

read -r seconds before peak < <("$bench" "$ip" "$(cat "$node/secrets/password")" "$host" "$work/out.tar.gz")
echo "entries of the output archive:"
tar -tvzf "$work/out.tar.gz" | awk '{printf "  %-40s %12d bytes\n", $6, $3}'

start=$EPOCHREALTIME
scp -q -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes \
  -i "$node/secrets/key" "corvane-system-user@$ip:/home/corvane-system-user/support-bundle.tar.gz" \
  "$work/ref"
end=$EPOCHREALTIME
awk -v s="$seconds" -v b="$before" -v p="$peak" -v rs="$start" -v re="$end" -v mib="$mib" 'BEGIN {
  growth = (p - b) / 1024; ref = re - rs;
  printf "archive %d MiB: peak memory %.1f MiB before, %.1f MiB after: growth %.1f MiB = %.2f x one 100 MiB piece (target <= 1.2)\n", mib, b / 1024, p / 1024, growth, growth / 100;
  printf "time %.2f s (into a gzip-compressed archive) vs scp %.2f s to a plain file: ratio %.2f\n", s, ref, (ref > 0) ? s / ref : 0 }'
