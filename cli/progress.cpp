/*
 * Draws one progress line on standard error for work that several threads may report on. Workers
 * add to atomic counters without a lock, and count() then redraws if the start delay and the
 * REDRAW interval have passed. draw_locked() reads the counters and passes them to render(), which
 * only builds text. The mutex guards the drawing state and keeps notes and redraws from mixing.
 */
#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kestrine_cli {

namespace {

std::atomic<Verbosity> g_verbosity{Verbosity::Normal};

constexpr auto REDRAW = std::chrono::milliseconds(100);

std::chrono::steady_clock::duration delay_from_environment() {
  const char* text = std::getenv("KESTRINE_PROGRESS_DELAY");
  if (text == nullptr || *text == '\0') return std::chrono::seconds(1);
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // The text must be a number to its last character, so "2s" gives the default of one second.
  // !(seconds >= 0) also turns away NaN, and 0 is accepted and removes the wait.
  if (end == text || *end != '\0' || !(seconds >= 0) || seconds > 3600) return std::chrono::seconds(1);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

int terminal_width() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
  return 80;
}

// 1.5 MiB, 830 KiB, 12 B.
std::string size_text(double bytes) {
  if (bytes >= 1024.0 * 1024 * 1024) return fmt::format("{:.1f} GiB", bytes / (1024.0 * 1024 * 1024));
  if (bytes >= 1024.0 * 1024) return fmt::format("{:.1f} MiB", bytes / (1024.0 * 1024));
  if (bytes >= 1024.0) return fmt::format("{:.0f} KiB", bytes / 1024.0);
  return fmt::format("{:.0f} B", bytes);
}

}  // namespace

void set_verbosity(Verbosity v) { g_verbosity = v; }
Verbosity verbosity() { return g_verbosity; }

// Whether to draw is settled once here, so Quiet hides the bar only if set before construction.
Progress::Progress(std::string label, std::uint64_t total, std::uint64_t total_bytes)
    : label_(std::move(label)),
      total_(total),
      total_bytes_(total_bytes),
      terminal_(::isatty(STDERR_FILENO) == 1 && verbosity() != Verbosity::Quiet),
      start_(std::chrono::steady_clock::now()),
      delay_(delay_from_environment()) {}

Progress::~Progress() { finish(); }

std::string Progress::render(std::string_view label, std::uint64_t done, std::uint64_t total, std::uint64_t bytes,
                             std::uint64_t total_bytes, double seconds, int width) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const double byte_rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  std::string counts = total > 0 ? fmt::format("{}/{} entries", done, total) : fmt::format("{} entries", done);
  std::string sizes = total_bytes > 0 ? fmt::format("{} of {}", size_text(static_cast<double>(bytes)),
                                                    size_text(static_cast<double>(total_bytes)))
                                      : size_text(static_cast<double>(bytes));
  std::string tail = fmt::format(" {}, {}, {:.0f}/s, {}/s", counts, sizes, rate, size_text(byte_rate));
  // done < total keeps the unsigned subtraction from wrapping. With 100 of 400 entries done in 5 s
  // the rate is 20/s, leaving 300 / 20 = 15 s.
  if (total > 0 && done < total && rate > 0) {
    tail += fmt::format(", {:.0f} s left", static_cast<double>(total - done) / rate);
  }
  std::string head(label);
  // The bar takes what the line leaves, between 10 and 40 columns; none when it does not fit.
  const int room = width - 1 - static_cast<int>(head.size() + tail.size()) - 3;
  if (total > 0 && room >= 10) {
    const int bar = std::min(room, 40);
    // Without the min, done above total would make bar - filled negative, a huge length once cast.
    // A 40-column bar at 50 of 200 gets 10 '#' and 30 '-'.
    const int filled = static_cast<int>(static_cast<double>(bar) * static_cast<double>(std::min(done, total)) /
                                        static_cast<double>(total));
    head += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(bar - filled), '-') + "]";
  }
  std::string line = head + tail;
  // A wrapped line would leave its first row behind, as \r returns only to the start of the
  // current row.
  if (static_cast<int>(line.size()) > width - 1) line.resize(static_cast<std::size_t>(std::max(width - 1, 0)));
  return line;
}

void Progress::count(std::uint64_t entries, std::uint64_t bytes) {
  if (entries != 0) done_.fetch_add(entries, std::memory_order_relaxed);
  if (bytes != 0) bytes_.fetch_add(bytes, std::memory_order_relaxed);
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < delay_) return;
  // A thread that finds the mutex taken skips drawing instead of waiting, as its counts are
  // already added for a later redraw. last_draw_ and finished_ are read only under the lock.
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock() || finished_ || now - last_draw_ < REDRAW) return;
  last_draw_ = now;
  draw_locked(false);
}

void Progress::draw_locked(bool final) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const auto line = render(label_, done_.load(), total_, bytes_.load(), total_bytes_, seconds, terminal_width());
  fmt::print(stderr, "\r{}\x1b[K{}", line, final ? "\n" : "");
  std::fflush(stderr);
  shown_ = true;
}

void Progress::note(std::string_view line) {
  if (verbosity() != Verbosity::Verbose) return;
  std::lock_guard lock(mu_);
  // Over the bar's line, which the next redraw puts back under it.
  if (shown_) fmt::print(stderr, "\r\x1b[K");
  fmt::print(stderr, "{}\n", line);
  if (shown_) draw_locked(false);
}

void Progress::finish() {
  std::lock_guard lock(mu_);
  if (finished_) return;
  // Set even when no bar was shown, so a late count() cannot start one and the destructor's call
  // after an explicit finish() does nothing.
  finished_ = true;
  if (shown_) draw_locked(true);
}

}  // namespace kestrine_cli
