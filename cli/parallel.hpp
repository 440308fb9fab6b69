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

// The --jobs option: a thread count from 1 to 256.
inline CLI::Option* add_jobs_option(CLI::App& sub, unsigned& jobs) {
  return sub.add_option("--jobs", jobs, "threads, 1 to 256 (default: all cores)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            unsigned long v = 0;
            try {
              std::size_t used = 0;
              v = std::stoul(text, &used);
              if (used != text.size()) v = 0;
            } catch (...) {
              v = 0;
            }
            if (v >= 1 && v <= 256) return {};
            return "takes a number of threads from 1 to 256, not '" + text + "'";
          },
          "1..256"));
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
