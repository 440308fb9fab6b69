// Writing what the user asked for without losing what they had: outputs that are inputs are
// refused, temporary files vanish even on Ctrl-C, and a failed standard output is a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/output_file.hpp"

namespace kestrine_cli {

// The path a SOURCE argument names ("NAMESPACE=PATH" or "PATH").
std::filesystem::path source_path(const std::string& arg);

// A refusal when `out` is the same file as one of the inputs (by device and inode, so links
// and other spellings of the path count), or, for an output directory that receives entry
// files, lies inside an input directory.
std::optional<std::string> output_is_input(const std::filesystem::path& out,
                                           const std::vector<std::filesystem::path>& inputs,
                                           bool out_receives_entries = false);
std::optional<std::string> output_is_input(const std::filesystem::path& out, const std::vector<std::string>& source_args,
                                           bool out_receives_entries = false);

// Removes registered files when the process is stopped by SIGINT, SIGTERM or SIGHUP, then
// dies of that signal as it would have.
void install_signal_cleanup();

// A temporary file beside `final` (kestrine_dat::TempFileBeside), removed unless committed,
// and on a stopping signal.
class TempOutput {
 public:
  explicit TempOutput(const std::filesystem::path& final_path);
  ~TempOutput();
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return file_.path(); }
  // Renames the temporary file over the final path.
  kestrine_dat::Result<void> commit() { return file_.commit(); }

 private:
  kestrine_dat::TempFileBeside file_;
  int slot_ = -1;
};

// Removes `temp` on a stopping signal while it is live; for temporary files the library makes
// (kestrine_dat::PackFileOptions::watch_temp).
void watch_for_signals(const std::filesystem::path& temp, bool live);

// Whether `path` holds a file whose bytes differ from `bytes` (what writing them would lose);
// a missing file differs from nothing.
bool differs_from(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Copies a file to standard output.
kestrine_dat::Result<void> copy_to_stdout(const std::filesystem::path& p);

// Set when a write to standard output failed; main turns it into exit status 1.
void note_stdout_failure(int err);
std::optional<int> stdout_failure();

}  // namespace kestrine_cli
