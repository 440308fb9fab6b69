#!/usr/bin/env bash
# Configures build-asan, when it is not yet: the one clang 19 tree with AddressSanitizer and UBSan
# that builds both the tests (scripts/test.sh) and the libFuzzer targets (scripts/fuzz.sh), so the
# sources are compiled once for both. -O1 keeps the tests and the fuzzers quick under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build-asan/build.ninja ] || ! grep -q '^KESTRINE_FUZZ:BOOL=ON' build-asan/CMakeCache.txt; then
  rm -rf build-asan
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 "${launcher[@]}" \
    -DKESTRINE_FUZZ=ON -DKESTRINE_WERROR=ON -DKESTRINE_BUILD_BENCH=OFF >/dev/null
fi
