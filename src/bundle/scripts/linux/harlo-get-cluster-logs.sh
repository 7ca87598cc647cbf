#!/usr/bin/env bash
# The node's pod, container and Kubernetes logs, added to the gathering folder, which is then
# packed into the node archive and removed.
set -x

home=/home/corvane-system-user
node=$(cat /etc/hostname)
out="$home/$node"
archive="$home/support-bundle.tar.gz"
mkdir -p "$out"

echo "Collecting pod & containers logs"
sudo cp -rL /var/log/containers "$out/"
sudo cp -rL /var/log/pods "$out/"
echo "Collecting audit logs"
sudo cp -rL /var/log/kubernetes "$out/"
if [ -d /var/log/wevel ]; then
  echo "Collecting wevel logs"
  sudo cp -rL /var/log/wevel "$out/"
fi
sudo chown -R "$(id -u):$(id -g)" "$out"
tar -czf "$archive" -C "$home" "$node"
rm -rf "$out"
