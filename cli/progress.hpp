// How much the command says on standard error while it works: status lines (hidden by --quiet),
// one line per entry (-v), and a progress bar for long work when standard error is a terminal.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrine_cli {

enum class Verbosity { Quiet, Normal, Verbose };
void set_verbosity(Verbosity v);
Verbosity verbosity();

// A status line on standard error, unless --quiet.
template <class... Args>
void status(fmt::format_string<Args...> format, Args&&... args) {
  if (verbosity() == Verbosity::Quiet) return;
  std::fflush(stdout);
  fmt::print(stderr, "{}\n", fmt::format(format, std::forward<Args>(args)...));
}

// Entries, bytes and rate of long work, on one line of standard error that is redrawn at most
// ten times a second. The bar appears only when standard error is a terminal, --quiet is not
// given and the work has lasted a second (KESTRINE_PROGRESS_DELAY sets another number of
// seconds); it ends with a line break, its last state left on screen. Every member may be
// called from any thread.
class Progress {
 public:
  // `total` entries and `total_bytes` bytes, 0 when not known beforehand.
  Progress(std::string label, std::uint64_t total, std::uint64_t total_bytes = 0);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void add(std::uint64_t entries = 1) { count(entries, 0); }
  void add_bytes(std::uint64_t bytes) { count(0, bytes); }
  // With -v, `line` on its own line of standard error (above the bar).
  void note(std::string_view line);
  // Draws the last state and ends the line, if the bar was shown.
  void finish();

  // The bar's text for these counts after `seconds` (a terminal `width` wide).
  static std::string render(std::string_view label, std::uint64_t done, std::uint64_t total, std::uint64_t bytes,
                            std::uint64_t total_bytes, double seconds, int width);

 private:
  void count(std::uint64_t entries, std::uint64_t bytes);
  void draw_locked(bool final);

  std::string label_;
  std::uint64_t total_;
  std::uint64_t total_bytes_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> bytes_{0};
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration delay_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool shown_ = false;
  bool finished_ = false;
};

}  // namespace kestrine_cli
