#!/bin/sh
# The first process of a simulated node. quenor-sim starts it with its own mount, UTS, PID, IPC
# and network namespaces; it gives the node its host name, its account, its /etc, /tmp, /home
# and /var/log, waits for the network interface the simulator moves in, and runs the node's
# OpenSSH server. $1 is the node's folder on the host (see docs/simulator.md).
set -eu
# shellcheck source=/dev/null
. "$1/etc/quenor-node.conf"

mount --make-rprivate /
hostname "$NODE_NAME"
# The node's folder and the relay's socket may lie under the host's /tmp, which the node's own
# /tmp hides: they are reached through /run, private to the node.
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/sshd "$NODE_DIR" /run/quenor-api
mount --bind "$1" "$NODE_DIR"
dir=$NODE_DIR
if [ -n "${API_SOCKET:-}" ]; then
  mount --bind "$(dirname "$API_SOCKET")" /run/quenor-api
fi

# /etc: the host's, with the node's own files on top; the upper layer lives in memory, so
# nothing the node writes there reaches the host.
mount -t tmpfs -o mode=0755 tmpfs "$dir/etc-layer"
mkdir "$dir/etc-layer/upper" "$dir/etc-layer/work"
cp -a "$dir/etc/." "$dir/etc-layer/upper/"
mount -t overlay overlay \
  -o "lowerdir=/etc,upperdir=$dir/etc-layer/upper,workdir=$dir/etc-layer/work" /etc
printf '%s\n' "$NODE_NAME" >/etc/hostname
printf '127.0.1.1\t%s\n' "$NODE_NAME" >>/etc/hosts
printf '%s:x:%s:%s::/home/%s:/bin/bash\n' "$NODE_USER" "$NODE_UID" "$NODE_UID" "$NODE_USER" >>/etc/passwd
printf '%s:x:%s:\n' "$NODE_USER" "$NODE_UID" >>/etc/group
hash=$(openssl passwd -6 -stdin <"$dir/secrets/password")
printf '%s:%s:19000:0:99999:7:::\n' "$NODE_USER" "$hash" >>/etc/shadow
mkdir -p /etc/sudoers.d
printf '%s ALL=(ALL) NOPASSWD: ALL\n' "$NODE_USER" >/etc/sudoers.d/node-account
chmod 0440 /etc/sudoers.d/node-account
rm -f /etc/ssh/ssh_host_*
ssh-keygen -q -t ed25519 -N '' -f /etc/ssh/ssh_host_ed25519_key

mount --bind "$dir/home" /home
mount --bind "$dir/tmp" /tmp
mount --bind "$dir/log" /var/log
mount --bind "$dir/bin/free" /usr/bin/free

mkdir -p "/home/$NODE_USER/.ssh"
ssh-keygen -y -f "$dir/secrets/key" >"/home/$NODE_USER/.ssh/authorized_keys"
chown -R "$NODE_UID:$NODE_UID" "/home/$NODE_USER/.ssh"
chmod 0700 "/home/$NODE_USER/.ssh"

ip link set lo up
tries=0
until ip link show eth0 >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ]; then
    echo "no network interface arrived" >&2
    exit 1
  fi
  sleep 0.05
done
ip addr add "$NODE_IP/32" dev eth0
ip link set eth0 up
ip route add "$GATEWAY_IP/32" dev eth0

# kubectl on the node reaches the simulator's API server through the relay socket.
if [ -n "${API_SOCKET:-}" ]; then
  socat TCP-LISTEN:6443,bind=127.0.0.1,fork,reuseaddr "UNIX-CONNECT:/run/quenor-api/$(basename "$API_SOCKET")" &
fi
/usr/sbin/sshd -D -e -f /etc/ssh/sshd_config 2>>"$dir/sshd.log" &
wait
