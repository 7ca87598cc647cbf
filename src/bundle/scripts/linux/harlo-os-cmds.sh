#!/usr/bin/env bash
# Operating-system diagnostics of one node, gathered into the folder named after the node's
# host name in the node account's home. First a memory check: with more than 20% of the memory
# available it leaves the free output in /tmp/free.out for the collector; otherwise it packs a
# minimal archive and stops.
set -x

home=/home/corvane-system-user
node=$(cat /etc/hostname)
out="$home/$node"
archive="$home/support-bundle.tar.gz"
mkdir -p "$out"

# One file per item: standard output and errors of the command.
save() {
  local name=$1
  shift
  "$@" >"$out/$name" 2>&1
}

# The same through sudo, for what needs root.
ssave() {
  local name=$1
  shift
  # The file belongs to the node account: only the command runs as root.
  # shellcheck disable=SC2024
  sudo "$@" >"$out/$name" 2>&1
}

# A journal or log that may be huge: its first 10 MiB; when that reaches 10 MiB, the file is
# renamed "-first10M" and the last 10 MiB are kept as "-latest10M".
save_capped() {
  local base=$1 ext=$2
  shift 2
  local limit=10485760
  "$@" 2>&1 | head -c "$limit" >"$out/$base$ext"
  if [ "$(stat -c %s "$out/$base$ext")" -ge "$limit" ]; then
    mv "$out/$base$ext" "$out/$base-first10M$ext"
    "$@" 2>&1 | tail -c "$limit" >"$out/$base-latest10M$ext"
  fi
}

# Memory check.
rm -f /tmp/free.out
read -r total available < <(free | awk '/^Mem:/ {print $2, $NF}')
share=0
if [ "${total:-0}" -gt 0 ]; then
  share=$((available * 100 / total))
fi
if [ "$share" -gt 20 ]; then
  free >/tmp/free.out
else
  echo "The node doesn't have enough space, collecting minimal support bundle..."
  save free-h.out free -h
  tar -czf "$archive" -C "$home" "$node"
  rm -rf "$out"
  exit 0
fi

save hostname.out hostname
save df-h.out df -h
save df-i.out df -i
save df-ht.out df -hT
ssave fdisk-l.out fdisk -l
save ip-addr.out ip addr
save ss-tulpn.out ss -tulpn
save ip-route.out ip route show table all
save mount.out mount
ssave dmesg.out dmesg -T
save free.out free -m
save uptime.out uptime
save date.out date
save ps-rss.out ps aux --sort=-rss
save ulimit.out bash -c 'ulimit -a'
save umask.out bash -c umask
save meminfo.out cat /proc/meminfo
save cpuinfo.out cat /proc/cpuinfo
save vmstat.out cat /proc/vmstat
save swaps.out cat /proc/swaps
save mounts.out cat /proc/mounts
save ip-forward.out sysctl net.ipv4.ip_forward
save timesync.out cat /etc/systemd/timesyncd.conf
save ip-neigh.out ip neigh
save env.out env
save top.out top -b -n 5 -d 5
ssave iptables.out iptables -L -n -v
ssave iptables-save.out iptables-save
if command -v nft >/dev/null 2>&1; then
  ssave nft-ruleset.out nft list ruleset
fi
save ip-link.out ip -s link
ssave containerd-status.out systemctl status containerd --no-pager
ssave crictl-ps.out crictl ps -a
ssave crictl-pods.out crictl pods
ssave crictl-info.out crictl info
ssave crictl-images.out crictl images
ssave crictl-stats.out crictl stats -o json
ssave containerd-du.out du -sh /var/lib/containerd
ssave journal-container-cleanup.out journalctl -u container-cleanup --no-pager
ssave journal-network.out journalctl -u systemd-networkd --no-pager
ssave kubelet-status.out systemctl status kubelet --no-pager
ssave cloud-init-output.log cat /var/log/cloud-init-output.log
ssave cloud-init.log cat /var/log/cloud-init.log
ssave journal-tuned.out journalctl -u tuned --no-pager
ssave tuned.log cat /var/log/tuned/tuned.log
save_capped journal-boot .out sudo journalctl -b --no-pager
ssave journal-list-boots.out journalctl --list-boots --no-pager
save port-179.out bash -c 'timeout 2 bash -c "</dev/tcp/127.0.0.1/179" && echo open || echo closed'
ssave lsof-network.out lsof -i -n -P
save file-nr.out cat /proc/sys/fs/file-nr
save file-max.out cat /proc/sys/fs/file-max
save resolv.conf.out cat /etc/resolv.conf
save swapon.out swapon --show
save nf-conntrack-max.out cat /proc/sys/net/netfilter/nf_conntrack_max
ssave kubeadm-certs.out kubeadm certs check-expiration
# shellcheck disable=SC2016 # expanded by the inner shell
ssave cert-expiry.out bash -c 'find /etc -type f \( -name "*.cert" -o -name "*.crt" \) ! -path "*/ca-certificates/*" ! -name "ca-bundle*" ! -name "ca-certificates*" -print0 | while IFS= read -r -d "" f; do printf "%s: " "$f"; openssl x509 -noout -enddate -in "$f" 2>&1; done'
ssave kubelet-pods.out ls -lR /var/lib/kubelet/pods
ssave containerd-folders.out ls -l /var/lib/containerd
save systemd-analyze.out systemd-analyze blame
ssave systemd-dump.out systemd-analyze dump
if command -v nfsstat >/dev/null 2>&1; then
  save nfsstat.out nfsstat
fi
if command -v iostat >/dev/null 2>&1; then
  save iostat.out iostat -x 1 3
fi
save fstab.out cat /etc/fstab
save findmnt.out findmnt
save mountstats.out cat /proc/self/mountstats
if command -v fenrow-guestinfo >/dev/null 2>&1; then
  save guest-metadata.out bash -c 'fenrow-guestinfo get metadata | base64 -d | gunzip'
fi
save lsblk.json lsblk -J
save lsblk.out lsblk
ssave journal-mounts.out journalctl -u '*.mount' --no-pager
save chronyd-status.out systemctl status chronyd --no-pager
save chrony-tracking.out chronyc tracking
save chrony-sources.out chronyc sources
save chrony.conf.out cat /etc/chrony.conf
save diskstats.out cat /proc/diskstats

# Control-plane nodes: the API server and etcd, through the administrator's kubeconfig.
kubeconfig=/etc/kubernetes/admin.conf
if [ -f "$kubeconfig" ]; then
  k() { sudo kubectl --kubeconfig "$kubeconfig" "$@"; }
  save kubectl-nodes.out k get nodes -o wide --chunk-size=10 -v=9
  save kubectl-pvc.out k get pvc -A -o wide --chunk-size=10 -v=9
  save kubectl-pv.out k get pv -o wide --chunk-size=10 -v=9
  save apiserver-livez.out k get --raw '/livez?verbose' --server=https://127.0.0.1:6443 --insecure-skip-tls-verify
  save apiserver-readyz.out k get --raw '/readyz?verbose' --server=https://127.0.0.1:6443 --insecure-skip-tls-verify
  save apiserver-version.out k version --server=https://127.0.0.1:6443 --insecure-skip-tls-verify
  save etcd-disk.out sudo bash -c 'df -h /var/lib/etcd; du -sh /var/lib/etcd'
  etcd=$(sudo crictl ps --name etcd -o json 2>/dev/null | jq -r '.containers[0].id // empty' 2>/dev/null)
  if [ -n "$etcd" ]; then
    pki=/etc/kubernetes/pki/etcd
    certs=(--cert "$pki/peer.crt" --key "$pki/peer.key" --cacert "$pki/ca.crt")
    ectl() { sudo crictl exec "$etcd" etcdctl "${certs[@]}" "$@"; }
    save etcd-member-list.out ectl member list -w table
    save etcd-endpoint-status.out ectl endpoint status --cluster -w table
    save etcd-endpoint-health.out ectl endpoint health --cluster -w table
    save etcd-alarm-list.out ectl alarm list
    save etcd-version.out ectl version
    save etcd-server-version.out sudo crictl exec "$etcd" etcd --version
    save etcd.metrics sudo curl -s "${certs[@]}" https://127.0.0.1:2379/metrics
  else
    echo "No etcd container running on the node" >"$out/etcd_status.log"
  fi
fi

for unit in kubelet containerd machineadm; do
  save_capped "journal-$unit" .out sudo journalctl -u "$unit" --no-pager
done
