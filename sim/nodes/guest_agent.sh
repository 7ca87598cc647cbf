#!/bin/sh
# The file side of guest operations on a simulated node. quenor-sim runs it inside the node's
# namespaces as the node account, so the node's own permissions decide. Exit codes name the
# guest fault: 2 FileNotFound, 3 NotAFile, 4 GuestPermissionDenied, 5 FileAlreadyExists.
set -u
op=$1
shift

# A file that may be written at $1 ($2 = 1: one already there may be replaced).
check_writable() {
  dir=$(dirname -- "$1")
  [ -d "$dir" ] || exit 2
  if [ -e "$1" ] || [ -L "$1" ]; then
    [ "$2" = 1 ] || exit 5
    [ -f "$1" ] || exit 3
  fi
  [ -w "$dir" ] || exit 4
}

check_readable() {
  [ -e "$1" ] || exit 2
  [ -f "$1" ] || exit 3
  [ -r "$1" ] || exit 4
}

case $op in
  size)
    check_readable "$1"
    stat -c %s -- "$1"
    ;;
  writable)
    check_writable "$1" "$2"
    ;;
  write)
    # $3: permission bits in octal, or empty; the content comes on standard input.
    check_writable "$1" "$2"
    rm -f -- "$1" 2>/dev/null
    cat >"$1" || exit 4
    if [ -n "$3" ]; then chmod "$3" -- "$1" || exit 4; fi
    ;;
  read)
    check_readable "$1"
    exec cat -- "$1"
    ;;
  move)
    check_readable "$1"
    check_writable "$2" "$3"
    mv -f -- "$1" "$2" || exit 4
    ;;
  delete)
    [ -e "$1" ] || exit 2
    [ -f "$1" ] || exit 3
    rm -f -- "$1" || exit 4
    ;;
  *)
    echo "unknown operation $op" >&2
    exit 64
    ;;
esac
