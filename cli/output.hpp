// Writing what the user asked for without losing what they had: outputs that are inputs are
// refused, temporary files vanish even on Ctrl-C, and a failed standard output is a failure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "kestrine_dat/packing/output_file.hpp"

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

// ---------------------------------------------------------------------------------------
// -o, one meaning for every command:
// - "-" is standard output, unless the command's format cannot be streamed (then it is refused
//   with the reason); never a file or a directory named "-" (write ./- for that);
// - an existing directory, or a path ending in '/', receives the file under its default name;
// - the extension chooses the format, and one the command cannot write is a usage error;
// - binary data goes to a terminal only when -o - asks for it;
// - a file whose directory is missing fails naming that directory, never a temporary name;
// - an existing file whose bytes differ is replaced only with --force, and never an input.

// What a command writes through -o.
struct OutputSpec {
  OutputSpec(std::string command_, std::vector<std::string> formats_, std::string writes_, std::string default_name_,
             std::string no_stream_ = {})
      : command(std::move(command_)),
        formats(std::move(formats_)),
        writes(std::move(writes_)),
        default_name(std::move(default_name_)),
        no_stream(std::move(no_stream_)) {}
  std::string command;               // "normalmap", for messages
  // Extensions written (lower case, without the dot), the default first; empty when the command
  // writes its own format under any name (an archive, a record's bytes).
  std::vector<std::string> formats;
  std::string writes;                // what the file holds, for messages: "archive", "normal map"
  std::string default_name;          // the file's name in a directory given as -o
  std::string no_stream;             // why -o - is refused; empty when it is accepted
  bool binary = true;                // kept off a terminal unless -o - is given
};

// Where the output goes.
struct OutputTarget {
  bool to_stdout = false;
  std::filesystem::path path;        // the file, when not standard output
  std::string format;                // the extension that chose the format ("" for standard output)
  bool make_directory = false;       // the path's directory was named with a trailing '/'
  std::string writes;                // OutputSpec::writes
  [[nodiscard]] std::string label() const { return to_stdout ? "standard output" : path.string(); }
};

// The output that `arg` (the value of -o; empty when it was not given) names for a command
// writing `spec`; a refusal is printed (usage errors exit 2, the rest 1) and its status returned.
std::expected<OutputTarget, int> resolve_output(const std::string& arg, const OutputSpec& spec,
                                                const std::vector<std::filesystem::path>& inputs);
std::expected<OutputTarget, int> resolve_output(const std::string& arg, const OutputSpec& spec,
                                                const std::vector<std::string>& source_args);

// A directory that receives many files (extract, export of several entries, sample-world):
// "-" is refused with `why_not_stdout`, an existing file that is no directory too; with `create`
// the directory is made (with its parents) when missing. A refusal is printed and its status
// returned.
std::expected<std::filesystem::path, int> prepare_output_directory(const std::string& arg, std::string_view command,
                                                                   std::string_view why_not_stdout, bool create);

// Writes `bytes` to the target: standard output, or a temporary file beside the path renamed
// over it once complete. An existing file of other bytes is kept unless `force`; a target that
// is no regular file (/dev/null, a pipe) is written in place. Prints the failure and returns
// its status, else EXIT_OK.
int write_output(const OutputTarget& target, std::span<const std::uint8_t> bytes, bool force);

// For writers that make the file themselves: `write` fills the temporary path it is given (a
// file in the system's temporary directory for standard output) and returns its status line,
// which names the target. Then as write_output. Prints the failure and returns its status.
int write_output_with(const OutputTarget& target, bool force,
                      const std::function<kestrine_dat::Result<std::string>(const std::filesystem::path&)>& write,
                      std::string* status = nullptr);

// The refusal text when `existing` holds other bytes than the finished file `written`.
std::optional<std::string> refuse_replacing(const std::filesystem::path& existing, const std::filesystem::path& written);

// The lower-case extension of a path's file name, without the dot ("" when it has none).
std::string extension_of(const std::filesystem::path& p);

// Copies a file to standard output.
kestrine_dat::Result<void> copy_to_stdout(const std::filesystem::path& p);

// Set when a write to standard output failed; main turns it into exit status 1.
void note_stdout_failure(int err);
std::optional<int> stdout_failure();

}  // namespace kestrine_cli
