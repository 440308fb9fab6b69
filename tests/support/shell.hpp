// Running the built command through the shell, for tests that need their own redirections,
// and the sample world most command tests start from.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixtures.hpp"
#include "test_support.hpp"

namespace kestrine_test {

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command line of the built command with these arguments.
inline std::string cli_line(const std::vector<std::string>& args) {
  std::string cmd = quote(KESTRINE_CLI);
  for (const auto& a : args) {
    cmd += ' ';
    cmd += quote(a);
  }
  return cmd;
}

inline std::string slurp_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command line; standard output and error are captured unless the line
// redirects them itself (then they are empty).
inline CommandResult run_shell(const std::string& line) {
  TempDir tmp;
  std::string cmd = "{ ";
  cmd += line;
  cmd += " ; } >";
  cmd += quote((tmp / "out").string());
  cmd += " 2>";
  cmd += quote((tmp / "err").string());
  cmd += " </dev/null";
  CommandResult r;
  const int status = std::system(cmd.c_str());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp_text(tmp / "out");
  r.err = slurp_text(tmp / "err");
  return r;
}

// The last line of a text (without its line break).
inline std::string last_line(const std::string& text) {
  auto end = text.size();
  while (end > 0 && text[end - 1] == '\n') --end;
  const auto start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace kestrine_test
