// Writing a file without losing the one it replaces: a temporary file beside the output,
// renamed over it once complete, and the test that an output is not one of the inputs.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "kestrine_dat/error.hpp"

namespace kestrine_dat {

// Whether `a` and `b` name the same file (device and inode, so links and other spellings of
// a path count); false when either does not exist.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The first of `inputs` that is the same file as `out`.
std::optional<std::filesystem::path> same_file_among(const std::filesystem::path& out,
                                                     const std::vector<std::filesystem::path>& inputs);
// Other "OUT: the output is the input IN; write to another path" when `out` is one of `inputs`.
Result<void> refuse_output_that_is_input(const std::filesystem::path& out,
                                         const std::vector<std::filesystem::path>& inputs);

// A temporary file beside `final_path`, named ".NAME.PID-RANDOM.tmp" in its directory (so the
// rename stays on one file system). Nothing is created here: the caller writes path(). It is
// removed when the object goes unless commit() renamed it over the final path.
class TempFileBeside {
 public:
  explicit TempFileBeside(std::filesystem::path final_path);
  ~TempFileBeside();
  TempFileBeside(const TempFileBeside&) = delete;
  TempFileBeside& operator=(const TempFileBeside&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return tmp_; }
  [[nodiscard]] const std::filesystem::path& final_path() const { return final_; }
  // Renames the temporary file over the final path; a failure is a PathError naming the final
  // path (and the temporary file is still removed with the object).
  Result<void> commit();
  // Removes the temporary file now unless it was committed (the destructor does the same).
  void discard();

 private:
  std::filesystem::path final_;
  std::filesystem::path tmp_;
  bool done_ = false;
};

}  // namespace kestrine_dat
