// Runs the Khronos glTF validator (installed under tests/cli/gltf by scripts/setup.sh) on a
// .glb or .gltf file.
#pragma once

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace kestrine_test {

struct Validation {
  int status = -1;        // 0: no errors, 1: errors, 2: unreadable
  nlohmann::json report;  // the validator's report, with issues.numErrors and info
};

// The validator's verdict, or none when it is not installed.
inline std::optional<Validation> validate_gltf(const std::filesystem::path& file) {
  const std::filesystem::path dir = std::filesystem::path(KESTRINE_TEST_SOURCE_DIR) / "cli" / "gltf";
  if (!std::filesystem::exists(dir / "node_modules" / "gltf-validator")) return std::nullopt;
  const auto report = file.string() + ".report.json";
  const std::string cmd = "node '" + (dir / "validate.mjs").string() + "' '" + file.string() + "' >'" + report + "'";
  const int status = std::system(cmd.c_str());
  Validation v;
  v.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto text = read_file(report);
  v.report = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  return v;
}

}  // namespace kestrine_test
