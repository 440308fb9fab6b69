#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, when missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libzstd-dev zstd libfmt-dev libcli11-dev nlohmann-json3-dev libutfcpp-dev
  libpng-dev libspdlog-dev libstb-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  sox python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
