#!/usr/bin/env bash
# Process, memory, CPU, network and disk figures of the node, one file per command, packed into
# node-stats.gz in the gathering folder.
set -x

home=/home/corvane-system-user
node=$(cat /etc/hostname)
out="$home/$node"
stats="$out/node-stats"
scratch="$stats/node-stats"
mkdir -p "$scratch"

save() {
  local name=$1
  shift
  "$@" >"$scratch/$name.out" 2>&1
}

ssave() {
  local name=$1
  shift
  # The file belongs to the node account: only the command runs as root.
  # shellcheck disable=SC2024
  sudo "$@" >"$scratch/$name.out" 2>&1
}

# Processes and the operating system.
save ulimit bash -c 'ulimit -a'
save sysctl sysctl -a
save loadavg cat /proc/loadavg
save threads-max cat /proc/sys/kernel/threads-max
save pid-max cat /proc/sys/kernel/pid_max
save file-nr cat /proc/sys/fs/file-nr
save thread-count bash -c 'ps -eLf | wc -l'
save ps-ef ps -ef
save ps-threads ps -eLf
ssave lsof lsof -n -P
save uname uname -a
save vmstat vmstat 1 5
if command -v mpstat >/dev/null 2>&1; then
  save mpstat mpstat -P ALL 1 5
else
  save iostat iostat -x 1 5
fi
save sar sar -A
save pidstat pidstat 1 5

# Memory.
save top-mem bash -c 'ps aux --sort=-%mem | head -n 21'
save meminfo cat /proc/meminfo
ssave slabinfo cat /proc/slabinfo
save free free -m

# CPU.
save top-cpu bash -c 'ps aux --sort=-%cpu | head -n 21'
save cpuinfo cat /proc/cpuinfo
save softirqs cat /proc/softirqs
save interrupts cat /proc/interrupts
save lscpu lscpu
save uptime uptime

# Network.
save netstat-an netstat -an
save netstat-s netstat -s
save ss-s ss -s
save ss-tanp ss -tanp
save ip-s-link ip -s link
save ip-addr ip addr
save ip-route ip route show table all
save ip-rule ip rule
ssave iptables iptables -L -n -v --line-numbers
ssave conntrack conntrack -L
ssave conntrack-stats conntrack -S

# Disks.
save df-i df -i --total
save df-h df -h --total
save arp arp -an

tar -czf "$stats/node-stats.gz" -C "$scratch" .
mv "$stats/node-stats.gz" "$out/node-stats.gz"
sudo chown "$(id -u):$(id -g)" "$out/node-stats.gz"
rm -rf "$stats"
