#!/usr/bin/env bash
# The main job: installs what is missing, builds, and shows the plug-in at work.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quenor-ccache}"
# Paths inside the checkout are hashed relative to it, so clones in other places share the cache.
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target quenor-cluster

bin=build/src/quenor-cluster
echo "\$ quenor-cluster --help"
"$bin" --help
echo
echo "\$ quenor-cluster info"
"$bin" info
