// Shared by the benchmarks: a reporter that keeps each run's time so that main can print
// ratios against baselines measured in the same process.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine_bench {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // With --benchmark_repetitions (scripts/bench.sh interleaves them at random), the fastest
  // repetition of each benchmark stands for it: on a shared machine the slower ones measure the
  // neighbours, and a baseline and its subject both get their quietest moment.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate || r.error_occurred) continue;
      const double s = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      const auto [it, fresh] = seconds.try_emplace(r.benchmark_name(), s);
      if (!fresh && it->second <= s) continue;
      it->second = s;
      for (const auto& [k, c] : r.counters) counters[r.benchmark_name()][k] = c.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration of each benchmark (its fastest repetition), by name.
  std::map<std::string, double> seconds;
  std::map<std::string, std::map<std::string, double>> counters;

  [[nodiscard]] double find(const std::string& prefix) const {
    for (const auto& [k, v] : seconds) {
      if (k.rfind(prefix, 0) == 0) return v;
    }
    return 0;
  }
  [[nodiscard]] double counter(const std::string& prefix, const std::string& name) const {
    for (const auto& [k, v] : counters) {
      if (k.rfind(prefix, 0) == 0 && v.contains(name)) return v.at(name);
    }
    return 0;
  }
};

// The factor applied to the sizes of generated inputs: KESTRINE_BENCH_SCALE (default 1), so that
// scripts/bench.sh can run every benchmark on smaller inputs within minutes.
inline double scale() {
  const char* s = std::getenv("KESTRINE_BENCH_SCALE");
  const double v = s ? std::strtod(s, nullptr) : 1.0;
  return v > 0 ? std::min(v, 1.0) : 1.0;
}
inline std::uint64_t scaled(std::uint64_t n) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(n) * scale()));
}

// One figure of a summary, as a line scripts/bench.sh collects: "figure<TAB>name<TAB>value<TAB>goal".
inline void figure(std::string_view name, double value, std::string_view unit, std::string_view goal) {
  fmt::print("figure\t{}\t{:.4g}{}\t{}\n", name, value, unit, goal);
}

// Reports `pixels` per iteration as the rate MPix/s.
inline void count_megapixels(benchmark::State& state, std::size_t pixels) {
  state.counters["MPix/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pixels) / 1e6, benchmark::Counter::kIsRate);
}

// The baseline of a step that makes a new buffer of src's size: copying src into a fresh one.
inline void copy_into_new_buffer(benchmark::State& state, std::span<const std::uint8_t> src) {
  for (auto _ : state) {
    std::vector<std::uint8_t> out(src.size());
    std::memcpy(out.data(), src.data(), src.size());
    benchmark::DoNotOptimize(out.data());
  }
}

// Runs the registered benchmarks and returns the reporter for the summary.
inline RecordingReporter run_all(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  return rep;
}

}  // namespace kestrine_bench
