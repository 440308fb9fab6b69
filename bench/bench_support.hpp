// Shared by the benchmarks: a reporter that keeps each run's time so that main can print
// ratios against baselines measured in the same process.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

namespace kestrine_bench {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      for (const auto& [k, c] : r.counters) counters[r.benchmark_name()][k] = c.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration of each run, by name.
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

// Runs the registered benchmarks and returns the reporter for the summary.
inline RecordingReporter run_all(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  return rep;
}

}  // namespace kestrine_bench
