# Shared set-up of the end-to-end scripts, sourced after SIM names the quenor-sim binary:
# a work directory removed on exit, quenor-sim started and stopped in it, and the counters.

# Skips the script (ctest's skip code) on a machine without kubectl.
e2e_require_kubectl() {
  command -v kubectl >/dev/null && return 0
  echo "kubectl not found; skipping"
  exit 77
}

# e2e_init PREFIX: sets WORK (a fresh directory), STATE (the simulator's state in it) and the
# counters, and stops the simulator and removes WORK when the script exits.
e2e_init() {
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  STATE="$WORK/state"
  SERVER_PID=""
  FAILURES=0
  PASSES=0
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID"
    wait "$SERVER_PID" 2>/dev/null
  fi
  rm -rf "$WORK"
}

# start_server [SERVE FLAGS...]: quenor-sim on a free port, back once its address is written.
start_server() {
  rm -f "$STATE/address"
  "$SIM" serve --state "$STATE" --port 0 "$@" >>"$WORK/server.out" 2>>"$WORK/server.err" &
  SERVER_PID=$!
  for _ in $(seq 100); do
    [ -s "$STATE/address" ] && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "server did not start:"
  cat "$WORK/server.err"
  exit 1
}

# stop_server: stops it; returns the server's exit status.
stop_server() {
  kill "$SERVER_PID"
  wait "$SERVER_PID"
  local rc=$?
  SERVER_PID=""
  return $rc
}
