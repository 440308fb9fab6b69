/*
 * Protects the inputs and the output of a run: paths are compared by file identity, and new
 * content is staged under a temporary name next to its final place. The caller fills the temporary
 * path and then commits, which renames it over the final one; without a successful commit, discard
 * or destruction removes it.
 */
#include "kestrine_dat/packing/output_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace kestrine_dat {

namespace {
std::uint32_t random_tag() {
  try {
    std::random_device rd;
    return rd();
  } catch (...) {
    // No entropy source: the clock still tells two runs apart.
    return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}
}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat as {};
  struct stat bs {};
  // stat follows symbolic links, so another spelling, a symlink or a hard link to one file all
  // match. An output that does not exist yet matches no input.
  if (::stat(a.c_str(), &as) != 0 || ::stat(b.c_str(), &bs) != 0) return false;
  return as.st_dev == bs.st_dev && as.st_ino == bs.st_ino;
}

std::optional<std::filesystem::path> same_file_among(const std::filesystem::path& out,
                                                     const std::vector<std::filesystem::path>& inputs) {
  for (const auto& in : inputs) {
    if (same_file(out, in)) return in;
  }
  return std::nullopt;
}

Result<void> refuse_output_that_is_input(const std::filesystem::path& out,
                                         const std::vector<std::filesystem::path>& inputs) {
  if (auto in = same_file_among(out, inputs)) {
    return std::unexpected(DatError(DatError::Other{
        fmt::format("{}: the output is the input {}; write to another path", out.string(), in->string())}));
  }
  return {};
}

TempFileBeside::TempFileBeside(std::filesystem::path final_path) : final_(std::move(final_path)) {
  // Sharing the final path's directory keeps the later rename within one directory; pid and tag
  // separate concurrent runs.
  tmp_ = final_.parent_path() /
         fmt::format(".{}.{}-{:08x}.tmp", final_.filename().string(), ::getpid(), random_tag());
}

TempFileBeside::~TempFileBeside() { discard(); }

void TempFileBeside::discard() {
  if (!done_) {
    std::error_code ec;
    std::filesystem::remove(tmp_, ec);
    done_ = true;
  }
}

Result<void> TempFileBeside::commit() {
  std::error_code ec;
  std::filesystem::rename(tmp_, final_, ec);
  if (ec) return std::unexpected(DatError(DatError::PathError{final_, IoError::from_errno(ec.value())}));
  // Set only after the rename worked, so a failed commit still leaves the temporary file to the
  // destructor.
  done_ = true;
  return {};
}

}  // namespace kestrine_dat
