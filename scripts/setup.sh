#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, when missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libzstd-dev zstd libfmt-dev libcli11-dev nlohmann-json3-dev libutfcpp-dev
  libpng-dev libspdlog-dev libstb-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  sox python3
  clang-19 libclang-rt-19-dev
  python3-dev pybind11-dev python3-numpy python3-pil
  python3-mypy python3-venv python3-pip
  libcpp-httplib-dev chromium wrk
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

# Node.js and the Khronos glTF validator, which the tests run on the meshes the command exports
# (the validator is pinned in tests/cli/gltf/package-lock.json and installed beside it).
root="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "installing: nodejs npm"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nodejs npm >/dev/null
fi
if [ ! -f "$root/tests/cli/gltf/node_modules/gltf-validator/package.json" ]; then
  echo "installing: gltf-validator (npm)"
  npm ci --prefix "$root/tests/cli/gltf" --no-audit --no-fund --loglevel=error >/dev/null
fi

# The viewer of `kestrine serve`: three.js, built into the command (pinned in
# cli/serve/viewer/package-lock.json), and puppeteer-core, which drives Debian's chromium in the
# viewer's browser test (pinned in tests/cli/serve/package-lock.json; it downloads no browser).
for dir in cli/serve/viewer tests/cli/serve; do
  if [ ! -f "$root/$dir/node_modules/.package-lock.json" ]; then
    echo "installing: npm packages of $dir"
    PUPPETEER_SKIP_DOWNLOAD=1 npm ci --prefix "$root/$dir" --no-audit --no-fund --loglevel=error >/dev/null
  fi
done
