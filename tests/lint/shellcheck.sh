#!/usr/bin/env bash
# shellcheck over the node scripts the program carries and the simulated nodes' shell files.
# Exits 77 (skipped) when shellcheck is not installed.
set -euo pipefail
root=$1
if ! command -v shellcheck >/dev/null 2>&1; then
  echo "shellcheck is not installed: skipped (scripts/install-deps.sh installs it)"
  exit 77
fi
shopt -s nullglob
files=("$root"/src/bundle/scripts/linux/*.sh "$root"/sim/nodes/*.sh)
echo "checking ${#files[@]} files"
shellcheck --severity=style "${files[@]}"
