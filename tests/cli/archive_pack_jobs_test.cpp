// Packing with several jobs writes the same archive as one job; the ceiling on one archive
// entry's content that every reading command takes.
#include <gtest/gtest.h>

#include <random>

#include "kestrine_dat/archive.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::read_file;
using kestrine_test::run_cli;
using kestrine_test::TempDir;

namespace {

TEST(CliPackJobs, EveryNumberOfJobsWritesTheSameArchive) {
  TempDir dir;
  // A source of many entries stored as is: text that compresses, noise that does not, empties.
  const auto source = (dir / "source.ksa").string();
  {
    std::mt19937 rng(8);
    KsaWriter w;
    for (std::uint32_t i = 0; i < 700; ++i) {
      Bytes b(i % 50 == 0 ? 0 : rng() % 40000);
      for (auto& c : b) c = static_cast<std::uint8_t>(i % 2 ? 'a' + rng() % 3 : rng());
      ASSERT_TRUE(i % 7 == 0 ? w.add_pruned("eor/cell", i, 0, std::move(b)) : w.add("eor/portal", 0x06000000 + i, 6, std::move(b)));
    }
    ASSERT_TRUE(w.write(source, KsaWriterOptions{.compress = false, .warning_sink = {}}));
  }
  auto pack = [&](const std::vector<std::string>& extra, const std::string& name) {
    std::vector<std::string> args = {"pack", source, "-o", (dir / name).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run_cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / name);
  };
  const Bytes one = pack({"--jobs", "1"}, "one.ksa");
  EXPECT_EQ(KsaReader::from_bytes(one)->header().entry_count, 700u);
  EXPECT_EQ(pack({"--jobs", "2"}, "two.ksa"), one);
  EXPECT_EQ(pack({"--jobs", "5"}, "five.ksa"), one);
  EXPECT_EQ(pack({}, "default.ksa"), one);
  const Bytes plain = pack({"--jobs", "1", "--no-compress", "--namespace", "eor/portal"}, "plain1.ksa");
  EXPECT_EQ(pack({"--jobs", "3", "--no-compress", "--namespace", "eor/portal"}, "plain3.ksa"), plain);

  // 0 is all cores; beyond 1024 is refused.
  EXPECT_EQ(pack({"--jobs", "0"}, "zero.ksa"), one);
  auto many = run_cli({"pack", source, "-o", (dir / "many.ksa").string(), "--jobs", "1025"});
  EXPECT_EQ(many.status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "many.ksa"));
}

// Transforms run on the workers too: pruning the sample world gives the same archive.
TEST(CliPackJobs, PruningWithSeveralJobsWritesTheSameArchive) {
  TempDir dir;
  ASSERT_EQ(run_cli({"sample-world", "-o", dir.path().string()}).status, 0);
  const auto portal = (dir / "portal.dat").string();
  const auto cell = (dir / "cell.dat").string();
  for (const char* jobs : {"1", "2"}) {
    auto r = run_cli({"pack", "-o", (dir / (std::string(jobs) + ".ksa")).string(), portal, cell, "--prune", "--jobs", jobs});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(read_file(dir / "1.ksa"), read_file(dir / "2.ksa"));
}

TEST(CliPackJobs, ReadingCommandsRefuseEntriesOverTheCeiling) {
  TempDir dir;
  const auto archive = (dir / "big.ksa").string();
  KsaWriter w;
  ASSERT_TRUE(w.add("eor/portal", 0x06000001, 6, Bytes(3u << 20, 'z')));
  ASSERT_TRUE(w.write(archive));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"cat", archive, "0x06000001"}, 0},
      {{"cat", archive, "0x06000001", "--max-entry-size", "3MiB"}, 0},
      {{"cat", archive, "0x06000001", "--max-entry-size", "2MiB"}, 1},
      {{"verify", archive, "--max-entry-size", "1048576"}, 1},
      {{"pack", archive, "-o", (dir / "again.ksa").string(), "--max-entry-size", "1mib"}, 1},
  };
  for (const auto& c : cases) {
    auto r = run_cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    if (c.status != 0) {
      // verify lists its faults on standard output; the others fail with the reason.
      EXPECT_NE((r.out + r.err).find("more than"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out.size(), 3u << 20);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "again.ksa"));
}

}  // namespace
