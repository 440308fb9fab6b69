// Helpers shared by the tests: temporary directories, running the command, byte builders.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrine_common/bin_cursor.hpp"

namespace kestrine_test {

using kestrine_common::bin::Bytes;

// A fresh directory removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs the built `kestrine` with the arguments (each quoted for the shell), optionally with
// standard input from a file.
CommandResult run_cli(const std::vector<std::string>& args, const std::string& stdin_path = "");

// `result` (a std::expected whose error has to_string) is a failure whose text contains `text`:
// ASSERT_TRUE(fails_saying(Record::unpack(bytes), "While parsing field 'id'")).
template <class Result>
testing::AssertionResult fails_saying(const Result& result, std::string_view text) {
  if (result) return testing::AssertionFailure() << "succeeded; expected a failure saying: " << text;
  const std::string got = result.error().to_string();
  if (got.find(text) == std::string::npos) {
    return testing::AssertionFailure() << "the failure does not say \"" << text << "\": " << got;
  }
  return testing::AssertionSuccess();
}

// Runs `work(t)` on `threads` threads at once (t = 0, 1, ...); each returns the failures it saw,
// and the sum is returned once all have ended.
template <class Work>
int failures_across_threads(unsigned threads, Work work) {
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&, t] { failures += work(t); });
  for (auto& th : pool) th.join();
  return failures.load();
}

Bytes random_bytes(std::mt19937_64& rng, std::size_t n);
Bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const Bytes& bytes);
Bytes bytes_of(std::string_view s);
// Bytes written as numbers: byte_list({4, 0, 0xAA}).
inline Bytes byte_list(std::initializer_list<int> values) {
  Bytes out;
  for (int x : values) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

}  // namespace kestrine_test
