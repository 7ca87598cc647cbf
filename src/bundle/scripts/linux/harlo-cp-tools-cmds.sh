#!/usr/bin/env bash
# The health of etcd on a control-plane node (members, endpoint status and health, metrics),
# packed into tool-logs.tar.gz in the node account's home.
set -x

home=/home/corvane-system-user
folder=tool-logs
out="$home/$folder"
archive="$home/tool-logs.tar.gz"
mkdir -p "$out"

etcd=$(sudo crictl ps --name etcd -o json 2>/dev/null | jq -r '.containers[0].id // empty' 2>/dev/null)
if [ -z "$etcd" ]; then
  echo "No etcd container running on the node" >"$out/etcd_status.log"
else
  pki=/etc/kubernetes/pki/etcd
  certs=(--cert "$pki/peer.crt" --key "$pki/peer.key" --cacert "$pki/ca.crt")
  ectl() { sudo crictl exec "$etcd" etcdctl "${certs[@]}" "$@"; }
  ectl member list -w table >"$out/member_list.log" 2>&1
  ectl endpoint status --cluster -w table >"$out/endpoint_status.log" 2>&1
  ectl endpoint health --cluster -w table >"$out/endpoint_health.log" 2>&1
  # The local member's metrics: the peer certificate as client, no server verification. The
  # file belongs to the node account: only curl runs as root.
  # shellcheck disable=SC2024
  sudo curl -sk "${certs[@]}" https://127.0.0.1:2379/metrics >"$out/etcd.metrics" 2>&1
fi

tar -czf "$archive" -C "$home" "$folder"
rm -rf "$out"
