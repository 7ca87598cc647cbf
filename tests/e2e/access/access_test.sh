#!/usr/bin/env bash
# End-to-end test of the access commands against quenor-sim: `kubeconfig get` for a Kubernetes
# context and for a Tessaly namespace context (into an export file and into the default
# kubeconfig, read back with kubectl), `register-quenora-jwt-authenticator` (created, left alone,
# updated; read back on the workload cluster with kubectl), and the refusals an operator meets.
# Usage: access_test.sh QUENOR_CLUSTER QUENOR_SIM
set -uo pipefail

BIN="${1:?usage: access_test.sh QUENOR_CLUSTER QUENOR_SIM}"
SIM="${2:?usage: access_test.sh QUENOR_CLUSTER QUENOR_SIM}"
source "$(dirname "$0")/../lib.sh"
e2e_require_kubectl
e2e_init access-e2e
export HOME="$WORK/home"
# The workload cluster's admin kubeconfig goes to a temporary file here while an operation runs.
export TMPDIR="$WORK/tmp"
mkdir -p "$HOME" "$TMPDIR"
unset KUBECONFIG SKIP_FQDN_RESOLUTION QUENOR_CLI_BELVO_AUTH_LOGIN_SKIP_BROWSER

"$SIM" seed --state "$STATE" --clusters 0 --demo >/dev/null
start_server
ADDRESS="$(cat "$STATE/address")"
MGMT="$WORK/mgmt.kubeconfig"
"$SIM" cli-config --state "$STATE" --out "$WORK/k8s.yaml" --kubeconfig "$MGMT" --namespace demo >/dev/null
"$SIM" cli-config --state "$STATE" --out "$WORK/tessaly.yaml" --kubeconfig "$MGMT" --namespace demo \
  --tessaly demo --tenant acme >/dev/null
"$SIM" kubeconfig --state "$STATE" --out "$WORK/wc.kubeconfig" --cluster demo/demo-running >/dev/null
export QUENOR_CONFIG="$WORK/k8s.yaml"
WC=(kubectl --kubeconfig "$WORK/wc.kubeconfig")

CA64="$(base64 -w0 "$STATE/ca.crt")"
UID_="$(kubectl --kubeconfig "$MGMT" get cluster demo-running -n demo -o jsonpath='{.metadata.uid}')"
SERVER="$ADDRESS/clusters/demo/demo-running"
HINT_EXPORT="ℹ  You can now access the cluster by specifying '--kubeconfig %s' flag when using \`kubectl\` command "

# view FILE JSONPATH: a field of a kubeconfig as kubectl reads it.
view() { kubectl --kubeconfig "$1" config view --raw -o jsonpath="$2"; }
args_of() { view "$1" '{range .users[0].user.exec.args[*]}{@}{"\n"}{end}'; }
mode_of() { stat -c %a "$1"; }
leftovers() { find "$TMPDIR" "$HOME/.kube-pelmo/tmp" -type f 2>/dev/null | wc -l; }

# ---- kubeconfig get, Kubernetes context ----
F="$WORK/out/demo-running.kubeconfig"
check "kubeconfig get --export-file" 0 "$(printf "$HINT_EXPORT" "$F")" "" \
  -- "$BIN" kubeconfig get demo-running -n demo --export-file "$F"
expect_eq "export file is owner-only" 600 "$(mode_of "$F")"
expect_eq "one cluster, user and context" \
  "demo-demo-running quenor-cli-demo-demo-running quenor-cli-demo-demo-running@demo-demo-running" \
  "$(view "$F" '{.clusters[*].name} {.users[*].name} {.contexts[*].name}')"
expect_eq "its context is current" "quenor-cli-demo-demo-running@demo-demo-running" \
  "$(view "$F" '{.current-context}')"
expect_eq "the cluster entry is the workload cluster's" "$SERVER $CA64" \
  "$(view "$F" '{.clusters[0].cluster.server} {.clusters[0].cluster.certificate-authority-data}')"
expect_eq "exec user runs the login command" "client.authentication.k8s.io/v1beta1 quenor" \
  "$(view "$F" '{.users[0].user.exec.apiVersion} {.users[0].user.exec.command}')"
LOGIN="belvo-auth
login
--enable-ondrel
--ondrel-authenticator-name=pelmo-jwt-authenticator
--ondrel-authenticator-type=jwt
--ondrel-is-cluster-scoped=true
--ondrel-endpoint=$SERVER
--ondrel-ca-bundle-data=$CA64
--issuer=https://belvo.fenrow.local/oidc
--scopes=offline_access,openid,belvo:request-audience,username,groups
--ca-bundle-data=$CA64
--request-audience=demo-running-$UID_"
expect_eq "login arguments" "$LOGIN" "$(args_of "$F")"

F2="$WORK/skip.kubeconfig"
check "kubeconfig get with the skip-browser switch" 0 "$(printf "$HINT_EXPORT" "$F2")" "" \
  -- env QUENOR_CLI_BELVO_AUTH_LOGIN_SKIP_BROWSER=1 "$BIN" kubeconfig get demo-running --export-file "$F2"
expect_eq "login arguments end with --skip-browser" "$LOGIN
--skip-browser" "$(args_of "$F2")"

# Into the default kubeconfig, which already holds the management cluster.
mkdir -p "$HOME/.kube"
cp "$MGMT" "$HOME/.kube/config"
check "kubeconfig get into the default kubeconfig" 0 \
  "ℹ  You can now access the cluster by running 'kubectl config use-context quenor-cli-demo-demo-running@demo-demo-running'" \
  "" -- "$BIN" kubeconfig get demo-running
# (kubectl lists entries sorted by name.)
expect_eq "the default kubeconfig keeps its entries and current context" \
  "demo-demo-running quenor-sim|quenor-cli-demo-demo-running quenor-sim-admin|quenor-cli-demo-demo-running@demo-demo-running quenor-sim|quenor-sim" \
  "$(view "$HOME/.kube/config" '{.clusters[*].name}|{.users[*].name}|{.contexts[*].name}|{.current-context}')"
expect_eq "the management cluster is still reachable through it" "demo" \
  "$(kubectl --kubeconfig "$HOME/.kube/config" get ns demo -o jsonpath='{.metadata.name}')"
expect_eq "the default kubeconfig is owner-only" 600 "$(mode_of "$HOME/.kube/config")"
check "kubeconfig get again replaces its own entries" 0 \
  "ℹ  You can now access the cluster by running 'kubectl config use-context quenor-cli-demo-demo-running@demo-demo-running'" \
  "" -- "$BIN" kubeconfig get demo-running
expect_eq "no entry twice" "demo-demo-running quenor-sim" \
  "$(view "$HOME/.kube/config" '{.clusters[*].name}')"

# KUBECONFIG: the first existing file of the list.
: >"$WORK/kc-b"
check "kubeconfig get follows KUBECONFIG" 0 \
  "ℹ  You can now access the cluster by running 'kubectl config use-context quenor-cli-demo-demo-running@demo-demo-running'" \
  "" -- env KUBECONFIG="$WORK/kc-a:$WORK/kc-b" "$BIN" kubeconfig get demo-running
expect_eq "merged into the existing file of the list" "demo-demo-running" \
  "$(view "$WORK/kc-b" '{.clusters[*].name}')"
[ -e "$WORK/kc-a" ] && expect_eq "the missing file stays missing" "absent" "present"

# ---- kubeconfig get, Tessaly namespace context ----
T="$WORK/tessaly.kubeconfig"
check "kubeconfig get in a Tessaly context" 0 "$(printf "$HINT_EXPORT" "$T")" "" \
  -- env QUENOR_CONFIG="$WORK/tessaly.yaml" "$BIN" kubeconfig get demo-running --export-file "$T"
expect_eq "Tessaly entry names" \
  "demo-running-demo quenor-cli-demo-running-demo quenor-cli-demo-running-demo@demo-running-demo" \
  "$(view "$T" '{.clusters[*].name} {.users[*].name} {.contexts[*].name}')"
expect_eq "Tessaly login arguments" "quenora-auth
login
--ondrel-endpoint=$SERVER
--quenoraEndpoint=$ADDRESS
--ondrel-ca-bundle-data=$CA64
--quenora-tenant-name=acme
--workload-cluster-uuid=$UID_
--workload-cluster-name=demo-running
--quenora-ca-certificate=$CA64" "$(args_of "$T")"
check "kubeconfig get in a Tessaly context with its namespace" 0 \
  "ℹ  You can now access the cluster by running 'kubectl config use-context quenor-cli-demo-running-demo@demo-running-demo'" \
  "" -- env QUENOR_CONFIG="$WORK/tessaly.yaml" "$BIN" kubeconfig get demo-running -n demo
expect_eq "the Tessaly entry joins the default kubeconfig" \
  "demo-demo-running demo-running-demo quenor-sim" "$(view "$HOME/.kube/config" '{.clusters[*].name}')"

# ---- refusals of kubeconfig get ----
sed 's/tessaly: quenor-sim-demo/tessaly: quenor-sim-tenant/' "$WORK/tessaly.yaml" >"$WORK/tenant.yaml"
check "Tessaly context refuses another namespace" 1 "" \
  "Error: the namespace: demo in the current context is not the same as the input namespace: other" \
  -- env QUENOR_CONFIG="$WORK/tessaly.yaml" "$BIN" kubeconfig get demo-running -n other
check "a Tessaly context without a namespace" 1 "" \
  "Error: it is on a non-ns context,  please switch to a quenora namespace context" \
  -- env QUENOR_CONFIG="$WORK/tenant.yaml" "$BIN" kubeconfig get demo-running
check "an unknown cluster" 1 "" \
  "Error: failed to get workload cluster information: failed to get kubeconfig for cluster demo/nope: secrets \"nope-kubeconfig\" not found" \
  -- "$BIN" kubeconfig get nope
printf 'hello: world\n' >"$WORK/notes.yaml"
check "an export file that is not a kubeconfig" 1 "" \
  "Error: unable to merge cluster kubeconfig into the current kubeconfig path: unable to load kube config: $WORK/notes.yaml is not a kubeconfig file: it has none of the fields of a kubeconfig" \
  -- "$BIN" kubeconfig get demo-running --export-file "$WORK/notes.yaml"
expect_eq "the file is left as it was" "hello: world" "$(cat "$WORK/notes.yaml")"
check "kubeconfig get needs the cluster name" 1 "" \
  "Error: accepts 1 arg(s), received 0" -- "$BIN" kubeconfig get

# ---- register-quenora-jwt-authenticator ----
export QUENOR_CONFIG="$WORK/tessaly.yaml"
spec() { "${WC[@]}" get jwtauthenticator tm-harlo-jwt-authenticator -o jsonpath='{.spec.audience}|{.spec.issuer}|{.spec.claims.username}|{.spec.tls.certificateAuthorityData}'; }
WANT_SPEC="demo-running-$UID_|$ADDRESS/oidc|preferred_username|$CA64"
check "register creates the authenticator" 0 \
  "ℹ  creating tm-harlo-jwt-authenticator JWTAuthenticator in demo-running HARLO" "" \
  -- "$BIN" register-quenora-jwt-authenticator demo-running
expect_eq "the authenticator on the workload cluster" "$WANT_SPEC" "$(spec)"
expect_eq "no admin kubeconfig left behind" 0 "$(leftovers)"
check "register again changes nothing" 0 \
  "ℹ  noops since the existing tm-harlo-jwt-authenticator JWTAuthenticator's spec is aleady in desired state" "" \
  -- "$BIN" register-quenora-jwt-authenticator demo-running
"${WC[@]}" patch jwtauthenticator tm-harlo-jwt-authenticator --type merge \
  -p '{"metadata":{"labels":{"owner":"platform"}},"spec":{"audience":"someone-else"}}' >/dev/null
check "register brings a changed spec back" 0 \
  "ℹ  updating the existing tm-harlo-jwt-authenticator JWTAuthenticator's spec in cluster demo-running" "" \
  -- "$BIN" register-quenora-jwt-authenticator demo-running
expect_eq "the spec is the desired one again" "$WANT_SPEC" "$(spec)"
expect_eq "labels others set stay" "platform" \
  "$("${WC[@]}" get jwtauthenticator tm-harlo-jwt-authenticator -o jsonpath='{.metadata.labels.owner}')"
expect_eq "no admin kubeconfig left behind after an update" 0 "$(leftovers)"

# Failures, before and after the workload cluster is reached.
check "register an unknown cluster" 1 "" \
  "Error: Unable to get cluster info: failed to get workload cluster information: failed to get kubeconfig for cluster demo/nope: secrets \"nope-kubeconfig\" not found" \
  -- "$BIN" register-quenora-jwt-authenticator nope
"${WC[@]}" delete jwtauthenticator tm-harlo-jwt-authenticator >/dev/null
echo '{"rules":[{"method":"POST","path":"/clusters/demo/demo-running/apis/authentication.quenor.corvane.com/v1alpha1/jwtauthenticators","webhook":"guard.example","message":"not today"}]}' >"$STATE/faults.json"
check "register refused by the workload cluster" 1 \
  "ℹ  creating tm-harlo-jwt-authenticator JWTAuthenticator in demo-running HARLO" \
  "Error: error while creating object for \"authentication.quenor.corvane.com/v1alpha1, Kind=JWTAuthenticator\" /tm-harlo-jwt-authenticator: admission webhook \"guard.example\" denied the request: not today" \
  -- "$BIN" register-quenora-jwt-authenticator demo-running
rm -f "$STATE/faults.json"
expect_eq "no admin kubeconfig left behind after a failure" 0 "$(leftovers)"

check "register with only a Kubernetes context" 1 "" "Error: unable to get ambrel context type" \
  -- env QUENOR_CONFIG="$WORK/k8s.yaml" "$BIN" register-quenora-jwt-authenticator demo-running
check "register without any context" 1 "" "Error: no active contexts" \
  -- env QUENOR_CONFIG="$WORK/absent.yaml" "$BIN" register-quenora-jwt-authenticator demo-running
check "register with a Tessaly context without a namespace" 1 "" \
  "Error: it is on a non-ns context,  please switch to a quenora namespace context" \
  -- env QUENOR_CONFIG="$WORK/tenant.yaml" "$BIN" register-quenora-jwt-authenticator demo-running

if [ "$FAILURES" -gt 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
