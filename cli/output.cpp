/*
 * Decides where a command's output goes and puts it there. resolve_output checks an -o argument
 * and turns it into an OutputTarget, which write_output (bytes in hand) or write_output_with (a
 * callback that writes a file) then carries out. Regular files are written under a temporary path
 * and reach their final name only through commit, while a slot in g_slots lets the signal handler
 * remove an unfinished one. Failed writes to standard output end up in g_stdout_error, which main
 * reads when the command is done.
 */
#include "output.hpp"

#include <algorithm>
#include <cctype>

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include "command.hpp"
#include "kestrine_dat/packing/output_file.hpp"
#include "kestrine_dat/containers/source_open.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

std::filesystem::path source_path(const std::string& arg) { return parse_source_arg(arg).path; }

// Returns the refusal text, or nullopt when there is no clash. Each input is compared with the
// output itself; the test for lying inside an input directory runs only with
// `out_receives_entries`.
std::optional<std::string> output_is_input(const std::filesystem::path& out,
                                           const std::vector<std::filesystem::path>& inputs,
                                           bool out_receives_entries) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for an output.
  const auto out_abs = std::filesystem::weakly_canonical(out, ec);
  for (const auto& in : inputs) {
    if (auto same = refuse_output_that_is_input(out, {in}); !same) return same.error().get<DatError::Other>()->message;
    std::error_code dir_ec;
    if (out_receives_entries && !ec && std::filesystem::is_directory(in, dir_ec)) {
      const auto in_abs = std::filesystem::weakly_canonical(in, ec);
      if (ec) continue;
      // Containment shows in the first component: for input /data/in, output /data/in/sub/x gives
      // "sub/x" and is refused, while /data/out gives "../out" and passes. The directory itself
      // gives "." and is refused.
      auto rel = out_abs.lexically_relative(in_abs);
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
// One temporary path the signal handler may have to remove. `path` counts only while `used` is
// true.
struct Slot {
  std::atomic<bool> used{false};
  char path[4096] = {};
};
std::array<Slot, SLOTS> g_slots;

// Removes each registered temporary file, then lets the signal end the process. unlink's result is
// ignored, so a file already gone does no harm.
extern "C" void cleanup_and_die(int sig) {
  for (auto& s : g_slots) {
    if (s.used.load()) ::unlink(s.path);
  }
  // With the default action restored, the raised signal kills the process, and its parent sees a
  // death by signal instead of an ordinary exit. The signal is blocked while the handler runs, so
  // it takes effect on return.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Returns -1 when the path does not fit (4095 characters plus the terminator is the limit) or all
// 32 slots are taken. The caller carries on, and that file is just not removed on a signal.
int claim_slot(const std::filesystem::path& p) {
  const auto& text = p.native();
  if (text.size() >= sizeof(Slot::path)) return -1;
  for (int i = 0; i < SLOTS; ++i) {
    auto& s = g_slots[static_cast<std::size_t>(i)];
    if (s.used.load()) continue;
    // The path is complete before `used` turns true, so a signal between the two lines finds a
    // free slot and not half a path.
    std::memcpy(s.path, text.c_str(), text.size() + 1);
    s.used.store(true);
    return i;
  }
  return -1;
}

// Accepts the -1 of a failed claim and does nothing.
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

// slot_ is computed from file_, so file_ must be declared before slot_ in the class: members are
// initialised in order of declaration.
TempOutput::TempOutput(const std::filesystem::path& final_path) : file_(final_path), slot_(claim_slot(file_.path())) {}

TempOutput::~TempOutput() {
  // Discard comes before the release, so a signal between the two still finds the path registered.
  file_.discard();
  release_slot(slot_);
}

// For temporary files that are known only by path. The slot number is not kept, so the release
// searches for the same spelling of the path that was registered.
void watch_for_signals(const std::filesystem::path& temp, bool live) {
  if (live) {
    claim_slot(temp);
    return;
  }
  for (int i = 0; i < SLOTS; ++i) {
    auto& s = g_slots[static_cast<std::size_t>(i)];
    if (s.used.load() && temp.native() == s.path) release_slot(i);
  }
}

bool differs_from(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  // Sizes are compared first, so the file is read only when they match. A file that cannot be
  // sized or read counts as different, which makes write_output refuse it without --force.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size != bytes.size()) return true;
  auto held = read_input(path.string());
  return !held || !std::equal(held->begin(), held->end(), bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------------------
// -o

namespace {

// Extensions of standard formats: a command that writes its own format refuses them, since a
// file so named would not hold what its name says.
constexpr std::string_view STANDARD_EXTENSIONS[] = {"png", "jpg", "jpeg", "gif", "bmp", "tga", "tif", "tiff",
                                                    "webp", "wav", "mp3", "ogg", "flac", "glb", "gltf", "obj",
                                                    "fbx", "json"};

// For messages: {"glb", "gltf"} gives ".glb or .gltf", and three formats give ".a, .b or .c".
std::string dotted_list(const std::vector<std::string>& formats) {
  std::string out;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) out += i + 1 == formats.size() ? " or " : ", ";
    out += "." + formats[i];
  }
  return out;
}

bool is_stdout_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// The error's text with the temporary file's path replaced by the one the user named.
DatError renamed(const DatError& e, const std::filesystem::path& temp, const std::filesystem::path& named) {
  // A PathError on the temporary file keeps its kind and cause and changes only its path. Other
  // errors are searched as text and come back as they were when they do not mention that path.
  if (const auto* p = e.get<DatError::PathError>(); p != nullptr && p->path == temp) {
    return DatError(DatError::PathError{named, p->source});
  }
  std::string text = error_text(e);
  bool changed = false;
  for (auto at = text.find(temp.string()); at != std::string::npos; at = text.find(temp.string())) {
    text.replace(at, temp.string().size(), named.string());
    changed = true;
  }
  return changed ? DatError(DatError::Other{text}) : e;
}

// Any failure to size or read either file counts as different, so a doubtful file is not replaced
// unasked.
bool same_contents(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  const auto size_a = std::filesystem::file_size(a, ec);
  if (ec) return false;
  const auto size_b = std::filesystem::file_size(b, ec);
  if (ec || size_a != size_b) return false;
  auto x = read_input(a.string());
  auto y = read_input(b.string());
  return x && y && *x == *y;
}

// Writes all of `bytes` to a file that exists and is no regular file (a device, a pipe).
int write_in_place(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  // Neither O_CREAT nor O_TRUNC: the target is already there, and a device or pipe has nothing to
  // truncate.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(DatError(DatError::PathError{p, IoError::from_errno(errno)}));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the data. If 65536 of 100000 bytes go through, the next round
    // offers the remaining 34464.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(DatError(DatError::PathError{p, IoError::from_errno(err)}));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(DatError(DatError::PathError{p, IoError::from_errno(errno)}));
  return EXIT_OK;
}

bool exists_not_regular(const std::filesystem::path& p) {
  std::error_code ec;
  // status follows symbolic links, so a link to a device counts as the device. Directories are
  // left out because resolve_output deals with them separately.
  const auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st) &&
         !std::filesystem::is_directory(st);
}

int make_parent(const OutputTarget& t) {
  // resolve_output only records that the directory is missing. Creating it is left to the write,
  // so a command refused earlier leaves no empty directory behind.
  if (!t.make_directory) return EXIT_OK;
  std::error_code ec;
  std::filesystem::create_directories(t.path.parent_path(), ec);
  if (ec) return fail(DatError(DatError::PathError{t.path.parent_path(), IoError::from_errno(ec.value())}));
  return EXIT_OK;
}

}  // namespace

std::string extension_of(const std::filesystem::path& p) {
  // "OUT.GLB" gives "glb". A name such as ".hidden" has no extension by the library's rules and
  // gives an empty string.
  auto ext = p.filename().extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Turns -o into a target, or into an exit status once the message has been printed. Nothing is
// created here, and whether an existing file may be replaced is decided when writing.
std::expected<OutputTarget, int> resolve_output(const std::string& arg, const OutputSpec& spec,
                                                const std::vector<std::filesystem::path>& inputs) {
  OutputTarget t;
  t.writes = spec.writes;
  if (arg.empty() || arg == "-") {
    if (!spec.no_stream.empty()) return std::unexpected(usage(fmt::format("{} -o -: {}", spec.command, spec.no_stream)));
    // Leaving -o out and giving "-" differ only here: binary data is kept off a terminal unless
    // "-" asks for it explicitly.
    if (arg.empty() && spec.binary && is_stdout_terminal()) {
      return std::unexpected(usage(fmt::format("{}: the {} is binary and standard output is a terminal; give -o FILE, "
                                               "or -o - to write it there all the same",
                                               spec.command, spec.writes)));
    }
    t.to_stdout = true;
    return t;
  }
  std::filesystem::path p(arg);
  std::error_code ec;
  const bool slash = arg.ends_with('/');
  if (slash || std::filesystem::is_directory(p, ec)) {
    if (spec.default_name.empty()) {
      return std::unexpected(usage(fmt::format("-o {}: a directory; name the file {} writes", arg, spec.command)));
    }
    // Only a trailing slash announces a new directory: "-o new/" with default name x.glb becomes
    // new/x.glb, and new is created later.
    t.make_directory = slash && !std::filesystem::exists(p, ec);
    p /= spec.default_name;
  }
  // Must precede the extension checks, which a name like /dev/null could not pass when formats are
  // listed.
  if (exists_not_regular(p)) {
    // A device or a pipe (/dev/null, /dev/stdout, a shell's >(...)) takes the default format.
    t.path = std::move(p);
    t.format = spec.formats.empty() ? "" : spec.formats.front();
    return t;
  }
  const auto ext = extension_of(p);
  // A command with listed formats accepts only their extensions. One with a format of its own
  // accepts any name except those of well-known formats.
  if (!spec.formats.empty()) {
    if (std::find(spec.formats.begin(), spec.formats.end(), ext) == spec.formats.end()) {
      std::vector<std::string> examples;
      for (const auto& f : spec.formats) examples.push_back("-o OUT." + f);
      return std::unexpected(usage(fmt::format(
          "-o {}: {} writes the {} as {}; give {}, an existing directory, or -o - for standard output", arg,
          spec.command, spec.writes, dotted_list(spec.formats), fmt::join(examples, " or "))));
    }
  } else if (std::find(std::begin(STANDARD_EXTENSIONS), std::end(STANDARD_EXTENSIONS), ext) !=
                 std::end(STANDARD_EXTENSIONS) &&
             !same_file_among(p, inputs)) {  // writing over an input is refused below, whatever the name
    return std::unexpected(usage(fmt::format("-o {}: {} writes the {}, not a .{} file; choose a name that says so{}", arg,
                                             spec.command, spec.writes, ext,
                                             spec.default_name.empty() ? "" : " (e.g. " + spec.default_name + ")")));
  }
  // Only the default name appended above can lead here; an argument that is itself a directory has
  // already been extended.
  if (std::filesystem::is_directory(p, ec)) {
    return std::unexpected(usage(fmt::format("-o {}: {} is a directory; name a file", arg, p.string())));
  }
  const auto parent = p.parent_path();
  // An empty parent is the current directory and needs no check.
  if (!t.make_directory && !parent.empty() && !std::filesystem::is_directory(parent, ec)) {
    const bool there = std::filesystem::exists(parent, ec);
    std::fflush(stdout);
    fmt::print(stderr, "{}: {} {}; {}\n", p.string(), parent.string(), there ? "is not a directory" : "does not exist",
               there ? "choose another -o" : "create it (mkdir -p " + parent.string() + ") or choose another -o");
    return std::unexpected(fail(DatError(DatError::PathError{p, IoError::from_errno(there ? ENOTDIR : ENOENT)})));
  }
  // Refused whatever --force says, since the inputs are still needed as sources.
  if (auto in = same_file_among(p, inputs)) {
    return std::unexpected(fail_text(fmt::format(
        "{}: the output is the input {}, which is one of the sources; write to another path", p.string(), in->string())));
  }
  t.path = std::move(p);
  t.format = ext;
  return t;
}

std::expected<OutputTarget, int> resolve_output(const std::string& arg, const OutputSpec& spec,
                                                const std::vector<std::string>& source_args) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& a : source_args) inputs.push_back(source_path(a));
  return resolve_output(arg, spec, inputs);
}

std::expected<std::filesystem::path, int> prepare_output_directory(const std::string& arg, std::string_view command,
                                                                   std::string_view why_not_stdout, bool create) {
  if (arg == "-") return std::unexpected(usage(fmt::format("{} -o -: {}", command, why_not_stdout)));
  const std::filesystem::path dir(arg);
  std::error_code ec;
  if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(fail_text(
        fmt::format("-o {}: exists and is not a directory; {} writes its files into a directory", arg, command)));
  }
  // Without `create` the path is only checked, and may not exist yet.
  if (!create) return dir;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fail(DatError(DatError::PathError{dir, IoError::from_errno(ec.value())})));
  return dir;
}

std::optional<std::string> refuse_replacing(const std::filesystem::path& existing, const std::filesystem::path& written) {
  std::error_code ec;
  // An existing file with the same contents is no obstacle. This compares two files on disk, where
  // differs_from compares a file with bytes in memory.
  if (!std::filesystem::exists(existing, ec) || same_contents(existing, written)) return std::nullopt;
  return fmt::format("{} exists and differs from what would be written; --force replaces it, or choose another -o",
                     existing.string());
}

int write_output(const OutputTarget& t, std::span<const std::uint8_t> bytes, bool force) {
  if (t.to_stdout) {
    write_stdout(bytes);  // a failure is noted, and main fails the command
    return EXIT_OK;
  }
  // Devices and pipes are written directly: renaming a temporary file over one would replace it.
  if (exists_not_regular(t.path)) return write_in_place(t.path, bytes);
  if (!force && differs_from(t.path, bytes)) {
    return fail_text(fmt::format("{} exists and differs from the {} written; --force replaces it, or choose another -o",
                                 t.path.string(), t.writes));
  }
  if (auto r = make_parent(t); r != EXIT_OK) return r;
  TempOutput tmp(t.path);
  std::FILE* f = std::fopen(tmp.path().c_str(), "wb");
  const bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Taken before fclose, which may change errno. If nothing was recorded, EIO is reported.
  const int err = errno;
  // The order matters: the null test shields fclose, and fclose comes before `written` so that the
  // file is closed even after a failed write.
  if (f == nullptr || std::fclose(f) != 0 || !written) {
    return fail(DatError(DatError::PathError{t.path, IoError::from_errno(err != 0 ? err : EIO)}));
  }
  if (auto r = tmp.commit(); !r) return fail(r.error());
  return EXIT_OK;
}

// For writers that need a path instead of handing over bytes. `status`, when given, receives the
// writer's description with the temporary path replaced by the target's label, and stays untouched
// when the writer fails.
int write_output_with(const OutputTarget& t, bool force,
                      const std::function<Result<std::string>(const std::filesystem::path&)>& write,
                      std::string* status) {
  auto say = [&](std::string text, const std::filesystem::path& temp) {
    if (status == nullptr) return;
    for (auto at = text.find(temp.string()); at != std::string::npos; at = text.find(temp.string())) {
      text.replace(at, temp.string().size(), t.label());
    }
    *status = std::move(text);
  };
  if (t.to_stdout || exists_not_regular(t.path)) {
    // Made in the temporary directory, then copied where it goes.
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(DatError(DatError::PathError{"temporary directory", IoError::from_errno(ec.value())}));
    // A target of format glb gives the name kestrine-output.glb, and one without a format ends in
    // .bin. This file is never committed, so the destructor discards it once its bytes are copied.
    TempOutput tmp(dir / fmt::format("kestrine-output.{}", t.format.empty() ? "bin" : t.format));
    auto what = write(tmp.path());
    if (!what) return fail(renamed(what.error(), tmp.path(), t.label()));
    auto bytes = read_input(tmp.path().string());
    if (!bytes) return fail(bytes.error());
    say(*what, tmp.path());
    if (t.to_stdout) {
      write_stdout(*bytes);
      return EXIT_OK;
    }
    return write_in_place(t.path, *bytes);
  }
  if (auto r = make_parent(t); r != EXIT_OK) return r;
  TempOutput tmp(t.path);
  auto what = write(tmp.path());
  if (!what) return fail(renamed(what.error(), tmp.path(), t.path));
  // The contents are known only after the writer has run, so the comparison comes this late. On
  // refusal the existing file is untouched and the temporary one is discarded.
  if (!force) {
    if (auto refused = refuse_replacing(t.path, tmp.path())) return fail_text(*refused);
  }
  if (auto r = tmp.commit(); !r) return fail(r.error());
  say(*what, tmp.path());
  return EXIT_OK;
}

Result<void> copy_to_stdout(const std::filesystem::path& p) {
  auto bytes = read_input(p.string());
  if (!bytes) return std::unexpected(bytes.error());
  // Reports the failure to its caller, where write_output leaves it to main.
  if (!write_stdout(*bytes)) {
    return std::unexpected(DatError(DatError::Other{"cannot write to standard output"}));
  }
  return {};
}

void note_stdout_failure(int err) {
  // The first failure wins, since later ones are often only its consequences.
  if (!g_stdout_error) g_stdout_error = err;
}
std::optional<int> stdout_failure() { return g_stdout_error; }

}  // namespace kestrine_cli
