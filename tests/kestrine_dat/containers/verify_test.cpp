// Verifying a DAT database: following chains through the sequential pass over every block's
// pointer reports exactly what reading every block where it lies reports, on intact and on
// damaged databases.
#include "kestrine_dat/containers/verify.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include <map>
#include <random>
#include <thread>

#include "../dat_fixtures.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::TempDir;
using kestrine_test::write_file;

namespace {

// Files of several sizes in scattered chains, every third one compressed, with the block
// size given.
Bytes scattered_database(std::uint32_t block_size) {
  DatWriter w(DatWriterOptions{.block_size = block_size, .max_node_entries = 7, .scatter_seed = 5});
  std::mt19937 rng(block_size);
  for (std::uint32_t i = 0; i < 60; ++i) {
    Bytes b(rng() % (block_size * 6));
    for (auto& c : b) c = static_cast<std::uint8_t>(i % 3 == 0 ? 'a' + rng() % 4 : rng());
    EXPECT_TRUE(w.add_file(0x06000000 + i, b, i % 3 == 0));
  }
  return w.to_bytes().value();
}

std::string describe(const VerifyReport& r) {
  std::string out = fmt::format("{} entries, {} bytes\n", r.entries, r.content_bytes);
  for (const auto& f : r.faults) out += fmt::format("{} {} {}\n", f.ns, f.file_id.value_or(0), f.reason);
  return out;
}

std::string verify_both_ways(const std::filesystem::path& path) {
  auto with_pass = verify_dat(path, "eor/portal", VerifyOptions{});
  VerifyOptions each_block;
  each_block.pointer_pass = false;
  auto block_by_block = verify_dat(path, "eor/portal", each_block);
  EXPECT_EQ(with_pass.has_value(), block_by_block.has_value());
  if (!with_pass || !block_by_block) return "error";
  EXPECT_EQ(describe(*with_pass), describe(*block_by_block));
  return describe(*with_pass);
}

TEST(VerifyDat, ThePointerPassReportsWhatBlockByBlockReadsReport) {
  for (std::uint32_t block_size : {32u, 256u, 1024u}) {
    SCOPED_TRACE(block_size);
    TempDir dir;
    const Bytes good = scattered_database(block_size);
    write_file(dir / "good.dat", good);
    EXPECT_EQ(verify_both_ways(dir / "good.dat").find("0x"), std::string::npos);

    // Pointers redirected inside and past the file, on and off the block grid, and damaged
    // bytes anywhere: both ways find the same faults.
    std::mt19937 rng(block_size * 7);
    int damaged = 0;
    for (int round = 0; round < 120; ++round) {
      Bytes b = good;
      const std::size_t at = 0x200 + rng() % (b.size() - 0x204);
      switch (round % 3) {
        case 0: {  // a block's pointer to another block, to itself, or off the grid
          const std::size_t head = at - (at - 0x200) % block_size;
          const std::uint32_t to = rng() % 2 ? static_cast<std::uint32_t>(head) : static_cast<std::uint32_t>(rng() % (b.size() + 4096));
          std::memcpy(b.data() + head, &to, 4);
          break;
        }
        case 1:
          b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        default:
          b.resize(b.size() - rng() % (b.size() / 3));
      }
      write_file(dir / "bad.dat", b);
      damaged += verify_both_ways(dir / "bad.dat").find("0x") != std::string::npos;
    }
    EXPECT_GT(damaged, 20);  // the damage reached chains, not only data bytes
  }
}

// A database of thousands of blocks (their claims are sorted otherwise than a few): entries
// naming another's chain, or a block in the middle of it, are each named with the entry
// whose blocks they overlap, the earlier one.
TEST(VerifyDat, OverlapsAmongThousandsOfBlocksNameTheEarlierOwner) {
  DatWriter w(DatWriterOptions{.block_size = 32, .scatter_seed = 9});
  for (std::uint32_t i = 0; i < 3000; ++i) ASSERT_TRUE(w.add_file(0x06000000 + i, Bytes(20 + i % 70, 7)));
  Bytes b = w.to_bytes().value();
  const auto files = DatDatabase::from_bytes(b).value().files;
  const auto& a = files.at(0x06000010);
  const auto& c = files.at(0x06000500);
  std::uint32_t second_of_c = 0;
  std::memcpy(&second_of_c, b.data() + c.offset, 4);
  ASSERT_NE(second_of_c, 0u);
  kestrine_test::patch_entries(b, {{0x06000900, {a.offset, a.size}}, {0x06000A00, {second_of_c, 28}}});
  TempDir dir;
  write_file(dir / "shared.dat", b);
  const auto r = verify_dat(dir / "shared.dat", "eor/portal");
  ASSERT_TRUE(r);
  std::vector<std::string> faults;
  for (const auto& f : r->faults) faults.push_back(fmt::format("{:08X} {}", f.file_id.value_or(0), f.reason));
  EXPECT_EQ(faults, (std::vector<std::string>{"06000900 its blocks overlap those of eor/portal 0x06000010",
                                               "06000A00 its blocks overlap those of eor/portal 0x06000500"}));
}

// Thousands of directory entries naming one compressed chain that yields megabytes: the chain
// is decoded once, and every entry still gets the faults it has (reading each one's content
// would decode tens of gigabytes).
TEST(VerifyDat, EntriesSharingOneChainAreCheckedOnce) {
  constexpr std::uint32_t kShared = 5000;
  constexpr std::size_t kContent = 8u << 20;
  DatWriter w;
  ASSERT_TRUE(w.add_file(0x06000000, Bytes(kContent, 'k'), true));
  for (std::uint32_t i = 1; i <= kShared; ++i) ASSERT_TRUE(w.add_file(0x06000000 + i, Bytes(8, 'x'), true));
  Bytes b = w.to_bytes().value();
  const auto big = DatDatabase::from_bytes(b).value().files.at(0x06000000);
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> all;
  for (std::uint32_t i = 1; i <= kShared; ++i) all[0x06000000 + i] = {big.offset, big.size};
  kestrine_test::patch_entries(b, all);
  TempDir dir;
  for (const bool stated_right : {true, false}) {
    // The stream's header states more than the stream yields.
    if (!stated_right) kestrine_test::put_u32(b, big.offset + 4, kContent + 1000);
    write_file(dir / "shared.dat", b);
    const auto r = verify_dat(dir / "shared.dat", "eor/portal");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->entries, kShared + 1);
    EXPECT_EQ(r->content_bytes, (kShared + 1) * std::uint64_t{kContent});
    std::size_t overlaps = 0;
    std::size_t sizes = 0;
    for (const auto& f : r->faults) {
      if (f.reason == "its blocks overlap those of eor/portal 0x06000000") ++overlaps;
      if (f.reason ==
          fmt::format("compressed stream yields {} bytes where its header states {}", kContent, kContent + 1000)) {
        ++sizes;
      }
    }
    EXPECT_EQ(overlaps, kShared);
    EXPECT_EQ(sizes, stated_right ? 0 : kShared + 1);
    EXPECT_EQ(r->faults.size(), overlaps + sizes);
  }
}

// Entries are checked on the caller's threads: every one is counted, whatever the threads.
TEST(VerifyManyThreads, EveryEntryIsCountedWhateverTheThreads) {
  TempDir dir;
  write_file(dir / "good.dat", scattered_database(256));
  const auto alone = verify_dat(dir / "good.dat", "eor/portal", VerifyOptions{});
  ASSERT_TRUE(alone);
  ASSERT_EQ(alone->entries, 60u);
  VerifyOptions spread;
  spread.for_each = [](std::size_t n, const std::function<void(std::size_t)>& body) {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < n; i += 4) body(i);
      });
    }
  };
  for (int round = 0; round < 30; ++round) {
    auto r = verify_dat(dir / "good.dat", "eor/portal", spread);
    ASSERT_TRUE(r);
    EXPECT_EQ(describe(*r), describe(*alone));
  }
}

}  // namespace
