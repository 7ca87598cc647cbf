#!/usr/bin/env bash
# End-to-end test of `quenor-cluster support-bundler create` against quenor-sim with its
# management server and, as root, the simulated nodes of a seeded cluster: refused input before
# anything is touched, a guest-operations run whose temporary account is created and removed,
# and SSH runs (all nodes; control-plane nodes only with the progress display) whose archive
# holds one node archive per node and the Kubernetes state. Neither
# the run's log nor the console shows the operator's or the nodes' password.
# Usage: create_test.sh QUENOR_CLUSTER QUENOR_SIM
set -uo pipefail

BIN="${1:?usage: create_test.sh QUENOR_CLUSTER QUENOR_SIM}"
SIM="${2:?usage: create_test.sh QUENOR_CLUSTER QUENOR_SIM}"
source "$(dirname "$0")/../lib.sh"
e2e_init bundle-create-e2e
export HOME="$WORK/home"
mkdir -p "$HOME"
unset SUPPORT_BUNDLER_HOME SUPPORT_BUNDLER_PASSWORD

NODES=()
if [ "$(id -u)" = 0 ]; then
  NODES=(--nodes demo/wc-0001 --node-log-bytes 2000000)
else
  echo "skip the SSH runs: simulated nodes need root"
fi
"$SIM" seed --state "$STATE" --clusters 1 >/dev/null
start_server --pace 0 --dravik-port 0 "${NODES[@]}"
KC="$WORK/kubeconfig"
"$SIM" kubeconfig --state "$STATE" --out "$KC" >/dev/null
for _ in $(seq 100); do [ -s "$STATE/dravik-address" ] && break; sleep 0.1; done
DK="$(cat "$STATE/dravik-address")"
ADMIN="$(jq -r .user "$STATE/dravik.json")"
ADMIN_PW="$(jq -r .password "$STATE/dravik.json")"
CFG="$WORK/bundler.yaml"
printf 'password: "%s"\nca-certificate: %s\n' "$ADMIN_PW" "$STATE/ca.crt" >"$CFG"
OUTDIR="$WORK/out"
mkdir -p "$OUTDIR"
COMMON=(support-bundler create -c wc-0001 -n demo -k "$KC")

# Refusals: exact texts, nothing written.
run "${COMMON[@]}" -v "$DK" -u "$ADMIN"
check_that "no output directory" [ "$RC" = 1 ]
check_that "output directory message" grep -qF "Error: output directory is required (provide via --output flag, SUPPORT_BUNDLER_OUTPUT env var, or config file)" <<<"$ERR"
run "${COMMON[@]}" -o "$OUTDIR" --channel ssh -u "$ADMIN"
check_that "ssh with a user" grep -qF "Error: --user (-u) parameter is not allowed when --channel is 'ssh'" <<<"$ERR"
run "${COMMON[@]}" -o "$OUTDIR" -v "$DK" -u "$ADMIN" </dev/null
check_that "no terminal, no password" grep -qF "Error: Unable to get DK password: standard input is not a terminal" <<<"$ERR"
run "${COMMON[@]}" -o "$OUTDIR" -b 0 --channel ssh
check_that "batch size below 1" grep -qF "Error: batch size must be at least 1, got 0" <<<"$ERR"
# A Tessaly namespace context: another namespace is refused, a missing one is filled in.
"$SIM" cli-config --state "$STATE" --out "$WORK/tessaly.yaml" --kubeconfig "$WORK/tessaly.kc" \
  --namespace demo --tessaly demo >/dev/null
QUENOR_CONFIG="$WORK/tessaly.yaml" run support-bundler create -c wc-0001 -n other -o "$OUTDIR" \
  -k "$KC" --channel ssh
check_that "context namespace against another" grep -qF "Error: the namespace: demo in the current context is not the same as the input namespace: other" <<<"$ERR"
QUENOR_CONFIG="$WORK/tessaly.yaml" run support-bundler create -c wc-0001 -o "$OUTDIR" -k "$KC" \
  --channel ssh -b 0
check_that "context namespace fills a missing one" grep -qF "Error: batch size must be at least 1" <<<"$ERR"
check_that "refusals wrote nothing" [ -z "$(ls -A "$OUTDIR")" ]

# Passwords must appear in no output of a run.
no_secrets() {
  local f
  for f in "$@"; do
    grep -qF -- "$ADMIN_PW" "$f" && { echo "operator password in $f"; return 1; }
    for p in "$STATE"/nodes/*/secrets/password; do
      [ -e "$p" ] || continue
      grep -qF -- "$(cat "$p")" "$f" && { echo "node password in $f"; return 1; }
    done
  done
  return 0
}

# Guest operations: the temporary account lives for the run only, and the nodes are collected
# through it.
GO="$WORK/guestops"
mkdir -p "$GO"
run "${COMMON[@]}" -o "$GO" -v "$DK" -u "$ADMIN" --config "$CFG" </dev/null
printf '%s\n%s\n' "$OUT" "$ERR" >"$WORK/console-guestops"
check_that "guestops run succeeds" [ "$RC" = 0 ]
check_that "archive and log named after cluster, namespace and seconds" \
  bash -c "ls '$GO' | grep -Eqx 'wc-0001-demo-[0-9]+-support-bundle.tar.gz' && ls '$GO' | grep -Eqx 'wc-0001-demo-[0-9]+-support-bundle.log'"
check_that "temporary account was created" grep -qF "Successfully obtained user account harlo-support-bundler-user-wc-0001-demo" "$GO"/*.log
check_that "temporary account is gone" bash -c "! grep -q harlo-support-bundler '$STATE/dravik-state.json'"
check_that "no password in the guestops outputs" no_secrets "$WORK/console-guestops" "$GO"/*.log

if [ "${#NODES[@]}" -gt 0 ]; then
  for _ in $(seq 300); do
    [ "$(ls "$STATE"/nodes/*/address 2>/dev/null | wc -l)" -ge 5 ] && break
    sleep 0.1
  done
  CP_HOST=""
  for d in "$STATE"/nodes/demo_*; do
    [ -e "$d/etc/kubernetes/admin.conf" ] && CP_HOST="${d##*/demo_}"
  done
  for mode in all cp-only; do
    DIR="$WORK/ssh-$mode"
    mkdir -p "$DIR"
    extra=()
    [ "$mode" = cp-only ] && extra=(--controlplane-node-only --progress-bar)
    run "${COMMON[@]}" -o "$DIR" --channel ssh "${extra[@]}"
    printf '%s\n%s\n' "$OUT" "$ERR" >"$WORK/console-$mode"
    check_that "ssh run ($mode) succeeds" [ "$RC" = 0 ]
    ARCHIVE="$(ls "$DIR"/*-support-bundle.tar.gz)"
    tar tzf "$ARCHIVE" | sort >"$WORK/entries-$mode"
    want=""
    if [ "$mode" = all ]; then
      for d in "$STATE"/nodes/demo_*; do want+="${d##*/demo_}.tar.gz"$'\n'; done
    else
      want="$CP_HOST.tar.gz"$'\n'
    fi
    want+="kubectl-output.tar.gz"$'\n'"tools-output.tar.gz"
    expect_eq "entries ($mode)" "$(sort <<<"$want")" "$(cat "$WORK/entries-$mode")"
    check_that "node archive unpacks to the node scripts' output ($mode)" \
      bash -c "tar xzOf '$ARCHIVE' '$CP_HOST.tar.gz' | tar tz | grep -q ."
    check_that "Kubernetes objects ($mode)" \
      bash -c "tar xzOf '$ARCHIVE' kubectl-output.tar.gz | tar tz | grep -q '^kubectl-objects/kube-system-describe-objects.out$'"
    check_that "etcd status ($mode)" \
      bash -c "tar xzOf '$ARCHIVE' tools-output.tar.gz | tar tz | grep -q '^tool-logs/'"
    check_that "entry mode 0640 ($mode)" bash -c "tar tzvf '$ARCHIVE' | awk '{print \$1}' | sort -u | grep -qx -- '-rw-r-----'"
    if [ "$mode" = cp-only ]; then
      check_that "plain progress lines on a pipe, the node's last one done" \
        grep -qE "^\[vm-[a-z0-9]+\]-\[$CP_HOST\]: +Collecting 100 / 100  done$" <<<"$OUT"
    else
      check_that "no progress lines without --progress-bar" bash -c "! grep -q Collecting <<<'$OUT'"
    fi
    check_that "no partial archive left ($mode)" bash -c "! ls '$DIR' | grep -q partial"
    check_that "no password in the ssh outputs ($mode)" no_secrets "$WORK/console-$mode" "$DIR"/*.log
  done
fi

echo "$FAILURES failure(s)"
[ "$FAILURES" = 0 ]
