#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the optimised build users make; a clang
# build with AddressSanitizer and UndefinedBehaviorSanitizer, whose tree also builds the fuzz targets
# (scripts/fuzz.sh runs them); and a ThreadSanitizer build of the tests that share one reader between
# threads.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRINE_WERROR=ON >/dev/null
cmake --build build -j "$jobs" --target kestrine_tests
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/sanitized-tree.sh
cmake --build build-asan -j "$jobs" --target kestrine_tests kestrine_fuzz_all
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRINE_TSAN=ON -DKESTRINE_WERROR=ON -DKESTRINE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target kestrine_thread_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/kestrine_thread_tests --gtest_filter='*ManyThreads*'
