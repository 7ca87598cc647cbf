#!/bin/sh
# free(1) of a simulated node: the usual layout, with the share of available memory that the
# simulator sets in the node's "memory" file (per cent of the total, 60 when unset).
# shellcheck source=/dev/null
. /etc/quenor-node.conf
total_kib=16777216
pct=$(cat "$NODE_DIR/memory" 2>/dev/null || echo 60)
case $pct in '' | *[!0-9]*) pct=60 ;; esac
avail=$((total_kib * pct / 100))
cache=$((avail / 4))
free_kib=$((avail - cache))
used=$((total_kib - avail))
unit=k
for arg in "$@"; do
  case $arg in
    -b | --bytes) unit=b ;;
    -k | --kibi) unit=k ;;
    -m | --mebi) unit=m ;;
    -g | --gibi) unit=g ;;
    -h | --human) unit=h ;;
    *) ;;
  esac
done
show() {
  case $unit in
    b) echo $(($1 * 1024)) ;;
    k) echo "$1" ;;
    m) echo $(($1 / 1024)) ;;
    g) echo $(($1 / 1048576)) ;;
    h) echo "$(($1 / 1024))Mi" ;;
  esac
}
printf '%15s %11s %11s %11s %11s %11s\n' total used free shared buff/cache available
printf 'Mem:    %11s %11s %11s %11s %11s %11s\n' "$(show "$total_kib")" "$(show "$used")" \
  "$(show "$free_kib")" "$(show 0)" "$(show "$cache")" "$(show "$avail")"
printf 'Swap:   %11s %11s %11s\n' "$(show 0)" "$(show 0)" "$(show 0)"
