#!/usr/bin/env bash
# End-to-end test of output failures: a full disk or a closed pipe on standard output or standard
# error ends the command with status 1 (never 0 with output lost, never death by SIGPIPE), with a
# message on standard error when only standard output failed.
# Usage: output_test.sh QUENOR_CLUSTER
set -uo pipefail

BIN="${1:?usage: output_test.sh QUENOR_CLUSTER}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/output-e2e.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK"
FAILURES=0

# expect NAME WANT_RC WANT_STDERR RC STDERR_FILE
expect() {
  local got_err
  got_err="$(cat "$5")"
  if [ "$4" != "$2" ] || [ "$got_err" != "$3" ]; then
    echo "FAIL $1: rc=$4 (want $2)"
    echo "--- stderr"; printf '%s\n' "$got_err"; echo "--- want"; printf '%s\n' "$3"
    FAILURES=$((FAILURES + 1))
  else
    echo "ok   $1"
  fi
}

# Runs the command with standard output on a pipe whose reader has already gone.
to_closed_pipe() {
  local fd reader
  exec {fd}> >(exec true)
  reader=$!
  wait "$reader"
  "$@" >&"$fd" 2>"$WORK/err"
  local rc=$?
  exec {fd}>&-
  return $rc
}

"$BIN" info >/dev/full 2>"$WORK/err"
expect "info > /dev/full" 1 "Error: write /dev/stdout: no space left on device" $? "$WORK/err"

to_closed_pipe "$BIN" --help
expect "help into a closed pipe" 1 "Error: write /dev/stdout: broken pipe" $? "$WORK/err"

# A failing command whose output fails too reports both.
"$BIN" lint >/dev/full 2>"$WORK/err"
expect "failing command, full disk" 1 "Error: command linting failed
Error: write /dev/stdout: no space left on device" $? "$WORK/err"

# When standard error fails there is nowhere to say so: status 1, and standard output complete.
"$BIN" info >"$WORK/want" 2>/dev/null
QUENOR_CLI_LOG_LEVEL=abc "$BIN" info >"$WORK/out" 2>/dev/full
expect "warning into a full standard error" 1 "" $? /dev/null
cmp -s "$WORK/out" "$WORK/want" || {
  echo "FAIL standard output incomplete when standard error failed"
  FAILURES=$((FAILURES + 1))
}

# Nothing fails: status 0 and the whole output.
"$BIN" completion bash >"$WORK/out" 2>"$WORK/err"
expect "completion script to a file" 0 "" $? "$WORK/err"
"$BIN" completion bash | cmp -s - "$WORK/out" || {
  echo "FAIL completion script through a pipe differs"
  FAILURES=$((FAILURES + 1))
}

if [ "$FAILURES" -gt 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
