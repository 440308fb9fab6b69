/*
 * Runs the built command through the shell and handles the files tests need. Each run_cli call
 * sends the output to files in its own temporary directory and reads them back before that
 * directory is removed, so runs don't share state.
 */
#include "test_support.hpp"

#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kestrine_test {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's in place, hence the mutable string. If it fails,
  // path_ stays empty.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrine-test-XXXXXX").string();
  if (char* p = ::mkdtemp(tmpl.data())) path_ = p;
}

TempDir::~TempDir() {
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
}  // namespace

CommandResult run_cli(const std::vector<std::string>& args, const std::string& stdin_path) {
  TempDir tmp;
  std::string cmd = shell_quote(KESTRINE_CLI);
  for (const auto& a : args) {
    cmd += ' ';
    cmd += shell_quote(a);
  }
  cmd += " >" + shell_quote((tmp / "out").string()) + " 2>" + shell_quote((tmp / "err").string());
  // Without an input file, a command that reads standard input meets end of file instead of
  // waiting on the terminal.
  cmd += " <" + (stdin_path.empty() ? std::string("/dev/null") : shell_quote(stdin_path));
  CommandResult r;
  int status = std::system(cmd.c_str());
  // Gives -1 when the shell didn't exit normally.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(tmp / "out");
  r.err = slurp(tmp / "err");
  return r;
}

Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// A file that can't be opened gives empty bytes, not an error.
Bytes read_file(const std::filesystem::path& p) {
  auto s = slurp(p);
  return Bytes(s.begin(), s.end());
}

void write_file(const std::filesystem::path& p, const Bytes& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace kestrine_test
