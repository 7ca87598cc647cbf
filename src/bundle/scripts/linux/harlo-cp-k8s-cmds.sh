#!/usr/bin/env bash
# The workload cluster's objects and descriptions in its system namespaces, its IP pools and
# network attachment definitions, and the API server's storage metrics, packed into
# kubectl-objects.tar.gz in the node account's home. The collector extends the two arrays with
# the operator's resource types and namespaces.
set -x

home=/home/corvane-system-user
staging=kubectl-objects
out="$home/$staging"
archive="$home/kubectl-objects.tar.gz"
mkdir -p "$out"

k() { sudo kubectl --kubeconfig /etc/kubernetes/admin.conf "$@"; }

declare -a namespaces=("kube-system" "pelmo-system" "keymint-controller" "corvane-system-auth" "corvane-system-cloud-provider" "corvane-system-csi" "corvane-system-pelmo")
declare -a commands=("persistentvolumeclaims" "endpoints" "configmaps" "cronjobs" "app" "pkg" "pkgi" "pdb")

for ns in "${namespaces[@]}"; do
  [ -n "$ns" ] || continue
  k cluster-info dump --namespaces "$ns" --output-directory "$out" >/dev/null 2>&1
  rm -f "$out/$ns-objects.out"
  for resource in "${commands[@]}"; do
    [ -n "$resource" ] || continue
    k get "$resource" -n "$ns" -o yaml >>"$out/$ns-objects.out" 2>&1
    k describe "$resource" -n "$ns" >>"$out/$ns-describe-objects.out" 2>&1
  done
done

if k get crd ippools.crd.wevel.io >/dev/null 2>&1; then
  k get ippools -A --chunk-size=500 -o yaml >"$out/ippools.yaml" 2>&1
  k get ippools -A --chunk-size=500 -o json >"$out/ippools.json" 2>&1
fi
if k get crd network-attachment-definitions.k8s.cni.cncf.io >/dev/null 2>&1; then
  k get network-attachment-definitions -A --chunk-size=500 -o yaml \
    >"$out/network-attachment-definitions-all-namespaces.yaml" 2>&1
  k get network-attachment-definitions -A --chunk-size=500 -o json \
    >"$out/network-attachment-definitions-all-namespaces.json" 2>&1
fi
k get --raw /metrics 2>&1 | grep apiserver_storage_objects \
  >"$out/kubectl-get--raw-metrics-apiserver_storage_objects.txt"

sudo chown -R "$(id -u):$(id -g)" "$out"
tar -czf "$archive" -C "$home" "$staging"
chmod 755 "$archive"
rm -rf "$out"
