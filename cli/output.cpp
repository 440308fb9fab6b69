/*
 * Guards what commands write: it refuses outputs that would overwrite their inputs, removes
 * temporary files when a signal ends the process, and remembers the first failure of standard
 * output. Paths of temporary files wait in a fixed table that the signal handler reads; a slot is
 * claimed when a file appears and released once it needs no more watching. install_signal_cleanup
 * must have run for the table to have any effect.
 */
#include "output.hpp"

#include <algorithm>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include "command.hpp"
#include "kestrine_dat/output_file.hpp"
#include "kestrine_dat/source_open.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

std::filesystem::path source_path(const std::string& arg) { return parse_source_arg(arg).path; }

std::optional<std::string> output_is_input(const std::filesystem::path& out,
                                           const std::vector<std::filesystem::path>& inputs,
                                           bool out_receives_entries) {
  std::error_code ec;
  const auto out_abs = std::filesystem::weakly_canonical(out, ec);
  for (const auto& in : inputs) {
    if (auto same = refuse_output_that_is_input(out, {in}); !same) return same.error().get<DatError::Other>()->message;
    std::error_code dir_ec;
    if (out_receives_entries && !ec && std::filesystem::is_directory(in, dir_ec)) {
      const auto in_abs = std::filesystem::weakly_canonical(in, ec);
      if (ec) continue;
      auto rel = out_abs.lexically_relative(in_abs);
      // Compares a whole path component, so a name like "..x" is not taken for a step upwards.
      // With input /a/data, output /a/data/x/y gives "x/y" and is refused, while /a/other gives
      // "../other" and passes.
      if (!rel.empty() && *rel.begin() != "..") {
        return fmt::format("{}: the output lies inside the input directory {}; write somewhere else", out.string(),
                           in.string());
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> output_is_input(const std::filesystem::path& out, const std::vector<std::string>& args,
                                           bool out_receives_entries) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& a : args) inputs.push_back(source_path(a));
  return output_is_input(out, inputs, out_receives_entries);
}

// ---------------------------------------------------------------------------------------
// Temporary files and signals. The handler may only use what is async-signal-safe, so the
// paths wait in fixed buffers.

namespace {

constexpr int SLOTS = 32;
struct Slot {
  std::atomic<bool> used{false};
  char path[4096] = {};
};
std::array<Slot, SLOTS> g_slots;

extern "C" void cleanup_and_die(int sig) {
  for (auto& s : g_slots) {
    if (s.used.load()) ::unlink(s.path);
  }
  // Restoring the default action and raising the signal again lets the process die of it, so the
  // parent sees the true cause.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Returns -1 when the path does not fit (4095 bytes is the longest) or when all 32 slots are
// taken; the file then works as usual but is not removed on a signal.
int claim_slot(const std::filesystem::path& p) {
  const auto& text = p.native();
  if (text.size() >= sizeof(Slot::path)) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    auto& s = g_slots[static_cast<std::size_t>(i)];
    if (s.used.load()) continue;
    std::memcpy(s.path, text.c_str(), text.size() + 1);
    // Set only after the path is copied, so the handler never reads a half-written name.
    s.used.store(true);
    return i;
  }
  return -1;
}

void release_slot(int i) {
  if (i >= 0) g_slots[static_cast<std::size_t>(i)].used.store(false);
}

std::optional<int> g_stdout_error;

}  // namespace

void install_signal_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = cleanup_and_die;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

// slot_ is computed from file_, so file_ has to be declared before it in the class.
TempOutput::TempOutput(const std::filesystem::path& final_path) : file_(final_path), slot_(claim_slot(file_.path())) {}

TempOutput::~TempOutput() {
  // The file goes before its slot: a signal arriving between the two steps still finds the path
  // and unlinks it.
  file_.discard();
  release_slot(slot_);
}

void watch_for_signals(const std::filesystem::path& temp, bool live) {
  if (live) {
    // The slot number is not kept; the later call with live false finds the slot again by
    // comparing paths, so it must pass the same spelling.
    claim_slot(temp);
    return;
  }
  for (int i = 0; i < SLOTS; ++i) {
    auto& s = g_slots[static_cast<std::size_t>(i)];
    if (s.used.load() && temp.native() == s.path) release_slot(i);
  }
}

// True only for an existing file. One that cannot be measured or read counts as different, and
// unequal sizes settle the matter without reading.
bool differs_from(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size != bytes.size()) return true;
  auto held = read_input(path.string());
  return !held || !std::equal(held->begin(), held->end(), bytes.begin(), bytes.end());
}

Result<void> copy_to_stdout(const std::filesystem::path& p) {
  auto bytes = read_input(p.string());
  if (!bytes) return std::unexpected(bytes.error());
  if (!write_stdout(*bytes)) {
    return std::unexpected(DatError(DatError::Other{"cannot write to standard output"}));
  }
  return {};
}

void note_stdout_failure(int err) {
  // Later errors are dropped, as they tend to follow from the first.
  if (!g_stdout_error) g_stdout_error = err;
}
std::optional<int> stdout_failure() { return g_stdout_error; }

}  // namespace kestrine_cli
