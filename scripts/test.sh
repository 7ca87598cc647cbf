#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs the unit tests, builds the unit
# tests again under AddressSanitizer + UndefinedBehaviorSanitizer, and runs the whole ctest suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quenor-ccache}"
# Paths inside the checkout are hashed relative to it, so clones in other places share the cache.
export CCACHE_BASEDIR="$PWD"
jobs="${JOBS:-$(nproc)}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENOR_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

# Unoptimised: the sanitizers find the same faults, and the build takes a third of the time.
# Compiled as a unity build (eight files per unit): most of a file's compile time goes to the
# same library templates, so this halves the build. The release build above stays file by
# file, so a missing #include still shows there.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENOR_WERROR=ON \
  -DQUENOR_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-O0" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 >/dev/null
cmake --build build-asan -j "$jobs" --target unit_tests

echo "== unit tests under sanitizers"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -L unit --output-on-failure -j "$jobs")

echo "== all tests"
(cd build && ctest --output-on-failure -j "$jobs")
