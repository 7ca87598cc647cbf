# Shared set-up of the end-to-end scripts, sourced after SIM names the quenor-sim binary:
# a work directory removed on exit, quenor-sim started and stopped in it, the counters and a
# checked command runner.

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

# e2e_capture command...: runs it; sets out, err and rc (declare them local in the caller) to its
# standard output, standard error and exit status.
e2e_capture() {
  out="$("$@" 2>"$WORK/stderr")"
  rc=$?
  err="$(cat "$WORK/stderr")"
}

# expect_run NAME WANT_RC WANT_STDOUT WANT_STDERR_PART -- command...: counts a pass or a failure.
# WANT_STDOUT is compared exactly ("*" skips the check); WANT_STDERR_PART must occur in stderr.
expect_run() {
  local name="$1" want_rc="$2" want_out="$3" want_err="$4"
  shift 5
  local out err rc
  e2e_capture "$@"
  local ok=1
  [ "$rc" = "$want_rc" ] || ok=0
  [ "$want_out" = "*" ] || [ "$out" = "$want_out" ] || ok=0
  [ -z "$want_err" ] || [[ "$err" == *"$want_err"* ]] || ok=0
  if [ $ok = 1 ]; then
    PASSES=$((PASSES + 1))
  else
    FAILURES=$((FAILURES + 1))
    echo "FAIL: $name"
    echo "  command: $*"
    echo "  exit $rc (want $want_rc)"
    echo "  stdout: $out"
    [ "$want_out" = "*" ] || echo "  want stdout: $want_out"
    echo "  stderr: $err"
    [ -z "$want_err" ] || echo "  want stderr containing: $want_err"
  fi
}

# stop_server: stops it; returns the server's exit status.
stop_server() {
  kill "$SERVER_PID"
  wait "$SERVER_PID"
  local rc=$?
  SERVER_PID=""
  return $rc
}

# check NAME WANT_RC WANT_STDOUT WANT_STDERR -- command...: exact stdout and stderr.
check() {
  local name="$1" want_rc="$2" want_out="$3" want_err="$4"
  shift 5
  local out err rc
  out="$("$@" 2>"$WORK/stderr")"
  rc=$?
  err="$(cat "$WORK/stderr")"
  if [ "$rc" != "$want_rc" ] || [ "$out" != "$want_out" ] || [ "$err" != "$want_err" ]; then
    echo "FAIL $name: rc=$rc (want $want_rc)"
    echo "--- stdout"; printf '%s\n' "$out"; echo "--- want"; printf '%s\n' "$want_out"
    echo "--- stderr"; printf '%s\n' "$err"; echo "--- want"; printf '%s\n' "$want_err"
    FAILURES=$((FAILURES + 1))
  else
    echo "ok   $name"
  fi
}

# run ARGS...: OUT, ERR and RC of `$BIN ARGS...` (output redirected: no terminal).
run() {
  OUT="$("$BIN" "$@" 2>"$WORK/stderr")"
  RC=$?
  ERR="$(cat "$WORK/stderr")"
}

# check_that NAME CONDITION...: passes when the condition command succeeds; shows the last run
# otherwise.
check_that() {
  local name="$1"
  shift
  if "$@"; then
    echo "ok   $name"
    PASSES=$((PASSES + 1))
  else
    echo "FAIL $name (rc=$RC)"
    echo "--- stdout"; printf '%s\n' "$OUT"; echo "--- stderr"; printf '%s\n' "$ERR"
    FAILURES=$((FAILURES + 1))
  fi
}

# expect_eq NAME WANT GOT: one value compared exactly.
expect_eq() {
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
    PASSES=$((PASSES + 1))
  else
    echo "FAIL $1"
    echo "--- want"; printf '%s\n' "$2"; echo "--- got"; printf '%s\n' "$3"
    FAILURES=$((FAILURES + 1))
  fi
}
