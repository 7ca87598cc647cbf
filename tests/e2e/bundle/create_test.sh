#!/usr/bin/env bash
# End-to-end test of `quenor-cluster support-bundler create` against quenor-sim with its
# management server and, as root, the simulated nodes of a seeded cluster with a Windows worker
# added: refused input before anything is touched, a guest-operations run whose temporary
# account is created and removed, a run interrupted by SIGINT (account removed, exit 1, no
# complete-looking archive), and SSH runs (all nodes; control-plane nodes only with the progress
# display). Each archive holds one node archive per node and the Kubernetes state. Neither the
# run's log nor the console shows the operator's, the Windows administrator's or the nodes'
# password.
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
  echo "skip the node collections: simulated nodes need root"
fi
"$SIM" seed --state "$STATE" --clusters 1 >/dev/null
start_server --pace 0 --dravik-port 0 "${NODES[@]}"
KC="$WORK/kubeconfig"
"$SIM" kubeconfig --state "$STATE" --out "$KC" >/dev/null
for _ in $(seq 100); do [ -s "$STATE/dravik-address" ] && break; sleep 0.1; done
DK="$(cat "$STATE/dravik-address")"
ADMIN="$(jq -r .user "$STATE/dravik.json")"
ADMIN_PW="$(jq -r .password "$STATE/dravik.json")"
WIN_USER="$(jq -r .windowsAdminUser "$STATE/dravik.json")"
WIN_PW="$(jq -r .windowsAdminPassword "$STATE/dravik.json")"
SIM_TOKEN="$(jq -r '.tokens[0].token' "$STATE/tokens.json")"
CFG="$WORK/bundler.yaml"
printf 'password: "%s"\nwindows-admin-password: "%s"\nca-certificate: %s\n' \
  "$ADMIN_PW" "$WIN_PW" "$STATE/ca.crt" >"$CFG"
OUTDIR="$WORK/out"
mkdir -p "$OUTDIR"
COMMON=(support-bundler create -c wc-0001 -n demo -k "$KC")

# sim_faults METHOD [BODY]: the management server's fault rules.
sim_faults() {
  curl -sf --cacert "$STATE/ca.crt" -H "Authorization: Bearer $SIM_TOKEN" -X "$1" \
    ${2:+--data "$2"} "https://$DK/sim/faults"
}

# A Windows worker beside the seed's Linux machines, with the identifier a machine gives its VM.
WIN_HOST=wc-0001-win-1
WANT_NODES=5
if command -v kubectl >/dev/null; then
  WANT_NODES=6
  sed "s/VM_NAME/$WIN_HOST/" "$(dirname "$0")/../fixtures/windows-vm.yaml" |
    kubectl --kubeconfig "$KC" -n demo apply -f - >/dev/null
  kubectl --kubeconfig "$KC" -n demo patch vm "$WIN_HOST" --subresource=status --type merge \
    -p "{\"status\":{\"powerState\":\"poweredOn\",\"uniqueID\":\"vm-$WIN_HOST\"}}" >/dev/null
else
  echo "kubectl not found: the cluster gets no Windows node"
fi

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
    grep -qF -- "$WIN_PW" "$f" && { echo "Windows administrator password in $f"; return 1; }
    for p in "$STATE"/nodes/*/secrets/password; do
      [ -e "$p" ] || continue
      grep -qF -- "$(cat "$p")" "$f" && { echo "node password in $f"; return 1; }
    done
  done
  return 0
}

# The simulated nodes, once all are up; CP_HOST is the control-plane node's host name.
CP_HOST=""
if [ "${#NODES[@]}" -gt 0 ]; then
  for _ in $(seq 300); do
    [ "$(ls "$STATE"/nodes/*/address 2>/dev/null | wc -l)" -ge "$WANT_NODES" ] && break
    sleep 0.1
  done
  for d in "$STATE"/nodes/demo_*; do
    [ -e "$d/etc/kubernetes/admin.conf" ] && CP_HOST="${d##*/demo_}"
  done
fi

# want_entries all|cp-only: the node archives (.zip for Windows) and the Kubernetes state, sorted.
want_entries() {
  local d host want=""
  for d in "$STATE"/nodes/demo_*; do
    host="${d##*/demo_}"
    [ "$1" = cp-only ] && [ "$host" != "$CP_HOST" ] && continue
    if [ -d "$d/win" ]; then want+="$host.zip"$'\n'; else want+="$host.tar.gz"$'\n'; fi
  done
  want+="kubectl-output.tar.gz"$'\n'"tools-output.tar.gz"
  sort <<<"$want"
}

# check_archive NAME DIR all|cp-only: the run's archive holds what its nodes and cluster gathered.
check_archive() {
  local name="$1" dir="$2" mode="$3" archive
  archive="$(ls "$dir"/*-support-bundle.tar.gz)"
  expect_eq "entries ($name)" "$(want_entries "$mode")" "$(tar tzf "$archive" | sort)"
  check_that "node archive unpacks to the node scripts' output ($name)" \
    bash -c "tar xzOf '$archive' '$CP_HOST.tar.gz' | tar tz | grep -q ."
  if [ "$mode" = all ] && [ -d "$STATE/nodes/demo_$WIN_HOST" ]; then
    check_that "Windows node zip holds the gathered folder ($name)" \
      bash -c "tar xzOf '$archive' '$WIN_HOST.zip' >'$WORK/win.zip' && python3 -m zipfile -l '$WORK/win.zip' | grep -q memory_usage.out"
  fi
  check_that "Kubernetes objects ($name)" \
    bash -c "tar xzOf '$archive' kubectl-output.tar.gz | tar tz | grep -q '^kubectl-objects/kube-system-describe-objects.out$'"
  check_that "etcd status ($name)" \
    bash -c "tar xzOf '$archive' tools-output.tar.gz | tar tz | grep -q '^tool-logs/'"
  check_that "entry mode 0640 ($name)" bash -c "tar tzvf '$archive' | awk '{print \$1}' | sort -u | grep -qx -- '-rw-r-----'"
  check_that "no partial archive left ($name)" bash -c "! ls '$dir' | grep -q partial"
}

# Guest operations: the temporary account lives for the run only, and the nodes are collected
# through it (the Windows node with its administrator account), with plain progress lines.
GO="$WORK/guestops"
mkdir -p "$GO"
run "${COMMON[@]}" -o "$GO" -v "$DK" -u "$ADMIN" -w "$WIN_USER" --config "$CFG" --progress-bar \
  </dev/null
printf '%s\n%s\n' "$OUT" "$ERR" >"$WORK/console-guestops"
check_that "guestops run succeeds" [ "$RC" = 0 ]
check_that "archive and log named after cluster, namespace and seconds" \
  bash -c "ls '$GO' | grep -Eqx 'wc-0001-demo-[0-9]+-support-bundle.tar.gz' && ls '$GO' | grep -Eqx 'wc-0001-demo-[0-9]+-support-bundle.log'"
check_that "temporary account was created" grep -qF "Successfully obtained user account harlo-support-bundler-user-wc-0001-demo" "$GO"/*.log
check_that "temporary account is gone" bash -c "! grep -q harlo-support-bundler '$STATE/dravik-state.json'"
check_that "no password in the guestops outputs" no_secrets "$WORK/console-guestops" "$GO"/*.log
if [ -n "$CP_HOST" ]; then
  check_archive guestops "$GO" all
  check_that "every node's progress ends done (guestops)" \
    bash -c "[ \$(grep -cE '^\[vm-[a-z0-9-]+\]-\[[a-z0-9-]+\]: +Collecting 100 / 100  done$' '$WORK/console-guestops') = $WANT_NODES ]"
fi

# Ctrl-C in the middle of a run: every guest operation is held back, SIGINT comes once the
# temporary account exists and a node call waits; the account goes, the run ends with 1, and no
# archive that looks complete is left.
INT="$WORK/interrupted"
mkdir -p "$INT"
sim_faults PUT '{"rules":[{"operation":"*InGuest","latencyMs":15000}]}' >/dev/null
"$BIN" "${COMMON[@]}" -o "$INT" -v "$DK" -u "$ADMIN" -w "$WIN_USER" --config "$CFG" \
  </dev/null >"$WORK/int.out" 2>"$WORK/int.err" &
RUN_PID=$!
for _ in $(seq 300); do
  [ "$(sim_faults GET | jq '[.rules[].hits] | add')" -ge 1 ] 2>/dev/null && break
  sleep 0.1
done
check_that "the interrupted run had its account" grep -qF "Successfully obtained user account" "$INT"/*.log
kill -INT "$RUN_PID"
wait "$RUN_PID"
INT_RC=$?
sim_faults DELETE >/dev/null
check_that "interrupted run ends with 1" [ "$INT_RC" = 1 ]
check_that "interrupted run removed the account" bash -c "! grep -q harlo-support-bundler '$STATE/dravik-state.json'"
check_that "interrupted run left no complete-looking archive" bash -c "! ls '$INT' | grep -q 'support-bundle.tar.gz$'"
check_that "no password in the interrupted run's outputs" no_secrets "$WORK/int.out" "$WORK/int.err" "$INT"/*.log

if [ -n "$CP_HOST" ]; then
  for mode in all cp-only; do
    DIR="$WORK/ssh-$mode"
    mkdir -p "$DIR"
    extra=()
    [ "$mode" = cp-only ] && extra=(--controlplane-node-only --progress-bar)
    run "${COMMON[@]}" -o "$DIR" --channel ssh "${extra[@]}"
    printf '%s\n%s\n' "$OUT" "$ERR" >"$WORK/console-$mode"
    check_that "ssh run ($mode) succeeds" [ "$RC" = 0 ]
    check_archive "ssh $mode" "$DIR" "$mode"
    if [ "$mode" = cp-only ]; then
      check_that "plain progress lines on a pipe, the node's last one done" \
        grep -qE "^\[vm-[a-z0-9]+\]-\[$CP_HOST\]: +Collecting 100 / 100  done$" <<<"$OUT"
    else
      check_that "no progress lines without --progress-bar" bash -c "! grep -q Collecting <<<'$OUT'"
    fi
    check_that "no password in the ssh outputs ($mode)" no_secrets "$WORK/console-$mode" "$DIR"/*.log
  done
fi

echo "$FAILURES failure(s)"
[ "$FAILURES" = 0 ]
