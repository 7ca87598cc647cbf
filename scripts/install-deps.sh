#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Idempotent: it asks apt
# only for what is missing, and refreshes the package index once, only when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libyaml-cpp-dev libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  libre2-dev libfmt-dev libarchive-dev libssh-dev libpugixml-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl procps time curl jq
  openssh-server openssh-client sudo socat iproute2 shellcheck python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
