#!/usr/bin/env bash
# Builds the fuzz targets (clang 19, libFuzzer, AddressSanitizer + UBSan, in the sanitized tree
# build-asan that scripts/test.sh also builds its sanitizer tests in) and their seed corpora when
# missing, then runs one target or all of them, one process each, for SECONDS each.
#   scripts/fuzz.sh [TARGET|all] [SECONDS]      TARGET: dat_database, archive, kinds, lrs, ...
# Prints executions and executions per second per target. A crash, leak, timeout or sanitizer
# report fails the run; the input that caused it is kept under build-asan/findings/TARGET/ and
# its path printed. Corpora grow in build-asan/corpus/TARGET/ from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
seconds=${2:-60}
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}

if ! command -v clang++-19 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-19-dev 2>/dev/null | grep -q "install ok installed"; then
  scripts/setup.sh
fi
scripts/setup.sh >/dev/null

tree=build-asan
scripts/sanitized-tree.sh
cmake --build $tree -j "$jobs" --target kestrine_fuzz_all

targets=()
for bin in $tree/fuzz/kestrine_fuzz_*; do
  name=${bin##*/kestrine_fuzz_}
  [ "$name" = seeds ] && continue
  if [ "$which" = all ] || [ "$which" = "$name" ]; then targets+=("$name"); fi
done
if ((${#targets[@]} == 0)); then
  echo "error: no fuzz target named '$which' ($tree/fuzz/kestrine_fuzz_*); try 'all'" >&2
  exit 2
fi

# Seeds: the sample world split by kind, the sample databases, an archive packed from them
# and small containers of their files. Written once per build tree.
seeds=$tree/seeds
if [ ! -f "$seeds/.done" ]; then
  rm -rf "$seeds"
  mkdir -p "$seeds"
  # The command of the plain build when there is one (the test script makes it), else this tree's.
  cli=build/kestrine
  if [ ! -x "$cli" ]; then
    cmake --build $tree -j "$jobs" --target kestrine
    cli=$tree/kestrine
  fi
  "$cli" sample-world -o "$seeds/world" >/dev/null
  dats=("$seeds"/world/*.dat)
  "$cli" extract "${dats[@]}" -o "$seeds/extracted" >/dev/null
  $tree/fuzz/kestrine_fuzz_seeds "$seeds/extracted" "$seeds" >/dev/null
  cp "${dats[@]}" "$seeds/dat/"
  "$cli" pack -o "$seeds/ksa/world.ksa" "${dats[@]}" >/dev/null
  "$cli" pack --no-compress -o "$seeds/ksa/world-stored.ksa" "${dats[@]}" >/dev/null
  touch "$seeds/.done"
fi

status=0
for name in "${targets[@]}"; do
  corpus=$tree/corpus/$name
  findings=$tree/findings/$name
  mkdir -p "$corpus" "$findings"
  seed_dir=$seeds/$name
  case $name in
    dat_database) seed_dir=$seeds/dat ;;
    archive) seed_dir=$seeds/ksa ;;
    texture_rgba) seed_dir=$seeds/texture ;;
    wave_wav) seed_dir=$seeds/wave ;;
  esac
  mkdir -p "$seed_dir"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  log=$tree/findings/$name.log
  set +e
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$tree/fuzz/kestrine_fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -timeout=10 -max_len="${FUZZ_MAX_LEN:-65536}" -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
      "$corpus" "$seed_dir" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-16s %12s executions %8s exec/s\n' "$name" "${execs:-?}" "${rate:-?}"
  if [ $rc -ne 0 ]; then
    status=1
    repro=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    echo "error: fuzz target $name failed (exit $rc); reproducer: ${repro:-none written}; log: $log" >&2
    grep -m 20 -E 'ERROR|SUMMARY|fuzz check failed|runtime error' "$log" >&2 || true
  fi
done
exit $status
