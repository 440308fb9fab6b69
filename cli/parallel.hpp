// Running independent steps of a command over several threads, with a progress bar.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "command.hpp"

namespace kestrine_cli {

inline unsigned default_jobs() { return std::max(1u, std::thread::hardware_concurrency()); }

// The --jobs option of every command: a thread count from 1 to 1024, 0 meaning all cores (as
// zstd's -T0 and the Python module's jobs=0).
inline CLI::Option* add_jobs_option(CLI::App& sub, unsigned& jobs,
                                    const std::string& what = "threads (default: all cores)") {
  return sub.add_option("--jobs", jobs, what + "; 0 is all cores")
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            long long v = -1;
            try {
              std::size_t used = 0;
              v = std::stoll(text, &used);
              if (used != text.size()) v = -1;
            } catch (...) {
              v = -1;
            }
            if (v == 0) text = std::to_string(default_jobs());
            if (v >= 0 && v <= 1024) return {};
            return "takes a number of threads from 1 to 1024, or 0 for all cores, not '" + text + "'";
          },
          "0..1024"));
}

// Runs fn(i) for i in [0, n) on `jobs` threads (the calling thread among them). With
// keep_going false it stops handing out work after the first failure. Returns the failures
// by index, in index order.
template <class Error>
std::vector<std::pair<std::size_t, Error>> parallel_for(std::size_t n, unsigned jobs, Progress* progress,
                                                        const std::function<std::optional<Error>(std::size_t)>& fn,
                                                        bool keep_going) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<std::pair<std::size_t, Error>> failures;
  auto worker = [&] {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      auto r = fn(i);
      std::lock_guard lock(mu);
      if (r) {
        failures.emplace_back(i, std::move(*r));
        if (!keep_going) stop = true;
      }
      if (progress != nullptr) progress->add();
    }
  };
  jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(n, 1)));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  if (progress != nullptr) progress->finish();
  std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return failures;
}

}  // namespace kestrine_cli
