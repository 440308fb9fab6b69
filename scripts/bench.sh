#!/usr/bin/env bash
# Builds the benchmarks of the performance figures in an optimised build (only their targets) and
# prints every figure as one table: figure, value, goal. Each figure is a ratio or a rate measured
# against a baseline in the same process, so the table compares across runs even on a busy machine.
#
#   scripts/bench.sh [--scale F] [--build-dir DIR] [--jobs N]
#
# --scale F   sizes of the generated inputs as a fraction of the full ones (300 MB databases and
#             archives, 1,000,000 archive entries); default 0.25, so that the whole run takes minutes.
#             --scale 1 measures the full sizes.
# --build-dir defaults to build-bench; --jobs to the number of cores.
set -euo pipefail
cd "$(dirname "$0")/.."

scale=0.25
build=build-bench
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRINE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
benches=(dat_database_bench archive_read_bench archive_pack_bench geometry_bench imaging_texture_bench export_bench)
cmake --build "$build" -j "$jobs" --target "${benches[@]}"

log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
export KESTRINE_BENCH_SCALE=$scale
# Only the runs the figures need, each repeated with the repetitions of every benchmark in a
# random order; a figure takes the fastest repetition of its subject and of its baseline.
run() {
  local name=$1 filter=$2 reps=$3
  echo "running $name ..." >&2
  if ! "$build/bench/$name" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
      --benchmark_enable_random_interleaving=true >"$log/$name.out" 2>"$log/$name.err"; then
    echo "$name failed; its output:" >&2
    cat "$log/$name.out" "$log/$name.err" >&2
  fi
}
run dat_database_bench 'BM_ReadAll_BaselineBlockReads|BM_ReadAll_GetFile|BM_ReadAll_Bulk|BM_VerifyVsCat' 5
run archive_read_bench 'BM_KsaRandomRead/sparse:1|BM_SqliteRandomRead' 5
run archive_pack_bench 'BM_Zstd3InProcess|BM_PackCommand' 7
run geometry_bench 'GfxObj|ParsePortalDatabase' 3
run imaging_texture_bench '.' 3
# Not a Google Benchmark program: it times `kestrine export` of generated textures itself.
echo "running export_bench ..." >&2
if ! "$build/bench/export_bench" >"$log/export_bench.out" 2>"$log/export_bench.err"; then
  echo "export_bench failed; its output:" >&2
  cat "$log/export_bench.out" "$log/export_bench.err" >&2
fi

echo
echo "figures (inputs at scale $scale of the full sizes)"
for name in "${benches[@]}"; do
  if [ -f "$log/$name.out" ]; then cat "$log/$name.out"; fi
done | awk -F'\t' '
  BEGIN { printf "%-62s %-14s %s\n", "figure", "value", "goal"; line = sprintf("%84s", ""); gsub(/ /, "-", line); print line }
  $1 == "figure" { printf "%-62s %-14s %s\n", $2, $3, $4 }'
