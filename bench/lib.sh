# Shared pieces of the benchmark scripts (sourced, not run).

# measure RUNS COMMAND...: prints "median_seconds median_peak_kib" over RUNS runs of COMMAND.
# Wall time comes from the shell's microsecond clock; peak resident memory from /usr/bin/time in
# separate runs, so that measuring memory does not add to the time.
measure() {
  local runs="$1"
  shift
  local out start end mem
  out=$(for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    end=$EPOCHREALTIME
    mem=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)
    awk -v s="$start" -v e="$end" -v m="$mem" 'BEGIN { printf "%.6f %d\n", e - s, m }'
  done)
  local t m
  t=$(printf '%s\n' "$out" | awk '{print $1}' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  m=$(printf '%s\n' "$out" | awk '{print $2}' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$t $m"
}

# report LABEL_OURS TIME MEM LABEL_REF TIME MEM TARGET_TIME TARGET_MEM: the two rows and ratios.
report() {
  printf '%-50s %12s %12s\n' "" "median s" "peak KiB"
  printf '%-50s %12s %12s\n' "$1" "$2" "$3"
  printf '%-50s %12s %12s\n' "$4" "$5" "$6"
  awk -v a="$2" -v b="$5" -v c="$3" -v d="$6" -v tt="$7" -v tm="$8" 'BEGIN {
    tr = (b > 0) ? a / b : 0; mr = (d > 0) ? c / d : 0;
    printf "ratio (ours/reference): time %.3f (target <= %s), memory %.3f (target <= %s)\n", tr, tt, mr, tm }'
}

# require_programs: sets sim and bin to quenor-sim and quenor-cluster of $BUILD_DIR (default
# build), building them first when they are missing.
require_programs() {
  local build="${BUILD_DIR:-build}"
  sim="$build/sim/quenor-sim"
  bin="$build/src/quenor-cluster"
  if [ ! -x "$sim" ] || [ ! -x "$bin" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target quenor-sim quenor-cluster >/dev/null
  fi
}

# skip_unless_root: simulated nodes need root; without it the benchmark says so and ends well.
skip_unless_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "simulated nodes need root: skipped" >&2
    exit 0
  fi
}

require_tools() {
  command -v kubectl >/dev/null || { echo "kubectl is not on the PATH" >&2; exit 1; }
  command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }
}

# start_sim SIM STATE_DIR LOG: starts quenor-sim on a free port and waits for its address; sets
# SIM_PID. The caller's EXIT trap should call stop_sim.
start_sim() {
  "$1" serve --state "$2" --port 0 2>"$3" &
  SIM_PID=$!
  for _ in $(seq 600); do
    [ -s "$2/address" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || { cat "$3" >&2; exit 1; }
    sleep 0.1
  done
  echo "quenor-sim did not start" >&2
  exit 1
}

# wait_sim_idle: waits (up to two minutes) until the simulator has used less than 5% of a CPU for
# a whole second, so that start-up work of its controllers does not weigh on the measurements.
wait_sim_idle() {
  local tick before after
  tick=$(getconf CLK_TCK)
  for _ in $(seq 120); do
    before=$(awk '{print $14 + $15}' "/proc/$SIM_PID/stat")
    sleep 1
    after=$(awk '{print $14 + $15}' "/proc/$SIM_PID/stat")
    [ $((after - before)) -lt $((tick / 20 + 1)) ] && return 0
  done
  echo "quenor-sim stayed busy; measuring anyway" >&2
}

stop_sim() {
  if [ -n "${SIM_PID:-}" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
}
