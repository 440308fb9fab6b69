// Whole-database reads and databases held in memory: both answer exactly as get_file on a
// database opened from its file, damaged databases included.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "allocation_probe.hpp"
#include "dat_fixtures.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::DatFixture;
using kestrine_test::u32_at;
using kestrine_test::put_u32;

namespace {

// One answer of a reading path, comparable across paths.
struct Answer {
  bool ok = false;
  Bytes bytes;
  std::string error;
  friend bool operator==(const Answer&, const Answer&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Answer& a) {
    if (a.ok) return os << a.bytes.size() << " bytes";
    return os << "error: " << a.error;
  }
  [[nodiscard]] bool is_shared_fault() const { return !ok && error.find("shares stored bytes") != std::string::npos; }
};

Answer answer(const Result<Bytes>& r) {
  if (r) return {true, *r, {}};
  return {false, {}, r.error().to_string()};
}
Answer answer(const Result<std::span<const std::uint8_t>>& r) {
  if (r) return {true, Bytes(r->begin(), r->end()), {}};
  return {false, {}, r.error().to_string()};
}

// Every answer of a bulk read, in delivery order, with the ids it named.
std::vector<std::pair<std::uint32_t, Answer>> bulk(DatBulkReader reader) {
  std::vector<std::pair<std::uint32_t, Answer>> out;
  for (const DatBulkFile& f : reader) out.emplace_back(f.id, answer(f.data));
  return out;
}

std::vector<std::uint32_t> ids_of(const DatDatabase& db) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, e] : db.files) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Checks that every path answers each id as get_file does: one file at a time, the whole
// database at once (where a file sharing bytes with one delivered before may instead be
// refused), with small windows and rounds. Returns how many files the whole read refused.
int expect_paths_agree(const DatDatabase& db, const std::vector<DatBulkOptions>& options) {
  auto ids = ids_of(db);
  ids.push_back(0xDEADBEEF);  // absent
  std::map<std::uint32_t, Answer> want;
  for (auto id : ids) want[id] = answer(db.get_file(id));
  for (auto id : ids) {
    auto got = bulk(db.read_files({id}));
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got.at(0).second, want[id]) << std::hex << id;
  }
  int refused = 0;
  for (const auto& opt : options) {
    auto got = bulk(db.read_files(ids, opt));
    EXPECT_EQ(got.size(), ids.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, ids[i]);
      if (got[i].second.is_shared_fault()) {
        ++refused;
        continue;
      }
      EXPECT_EQ(got[i].second, want[ids[i]]) << std::hex << ids[i];
    }
  }
  return refused;
}

const std::vector<DatBulkOptions> kOptions = {DatBulkOptions{},
                                              DatBulkOptions{.window_bytes = 1000, .round_bytes = 2000}};

}  // namespace

TEST(DatBulkRead, EveryPathAnswersAlikeOnDamagedDatabases) {
  for (const auto& c : kestrine_test::damaged_dats()) {
    SCOPED_TRACE(c.name);
    DatFixture f(kestrine_test::damaged_dat_files());
    c.patch(f);
    f.save();
    auto from_file = DatDatabase::open(f.path);
    auto in_memory = DatDatabase::from_bytes(f.bytes);
    ASSERT_EQ(from_file.has_value(), in_memory.has_value());
    if (!from_file) {
      EXPECT_EQ(from_file.error().to_string(), in_memory.error().to_string());
      continue;
    }
    EXPECT_EQ(from_file->files, in_memory->files);
    for (auto id : {1u, 2u, 3u}) EXPECT_EQ(answer(from_file->get_file(id)), answer(in_memory->get_file(id)));
    expect_paths_agree(*from_file, kOptions);
    expect_paths_agree(*in_memory, kOptions);
  }
}

// Random damage to chains, entries and the file's length: every path keeps answering as
// get_file does, and reads from the file (which take chains laid out in order several blocks
// at a time) answer as reads of the same bytes in memory.
TEST(DatBulkRead, RandomDamageAnswersAsGetFile) {
  for (const std::uint64_t scatter : {5, 0}) {
    SCOPED_TRACE(scatter);
    std::mt19937_64 rng(2024);
    std::map<std::uint32_t, Bytes> files;
    for (std::uint32_t i = 0; i < 24; ++i) files[0x06000000 + i] = kestrine_test::random_bytes(rng, rng() % 700);
    DatWriter w(DatWriterOptions{.block_size = 64, .max_node_entries = 8, .scatter_seed = scatter});
    for (const auto& [id, data] : files) ASSERT_TRUE(w.add_file(id, data, id % 3 == 0));
    const Bytes pristine = w.to_bytes().value();
    const std::uint32_t bs = 64;
    const auto blocks = static_cast<std::uint32_t>(pristine.size() / bs);
    kestrine_test::TempDir dir;
    int opened = 0;
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(round);
      Bytes b = pristine;
      // Entries first, while the directory is intact.
      std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> patches;
      for (int n = static_cast<int>(rng() % 3); n > 0; --n) {
        const auto id = 0x06000000 + static_cast<std::uint32_t>(rng() % files.size());
        const auto other =
            DatDatabase::from_bytes(b)->files.at(0x06000000 + static_cast<std::uint32_t>(rng() % files.size()));
        switch (rng() % 4) {
          case 0:
            patches[id] = {other.offset, other.size};
            break;  // an exact copy
          case 1:
            patches[id] = {other.offset, static_cast<std::uint32_t>(rng() % 2000)};
            break;
          case 2:
            patches[id] = {static_cast<std::uint32_t>(rng() % b.size()), other.size};
            break;
          default:
            patches[id] = {static_cast<std::uint32_t>(rng() % blocks) * bs, static_cast<std::uint32_t>(rng() % 3000)};
        }
      }
      kestrine_test::patch_entries(b, patches);
      for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
        const std::size_t at = (1 + rng() % (blocks - 1)) * bs;
        std::uint32_t next = 0;
        switch (rng() % 5) {
          case 0:
            next = 0;
            break;
          case 1:
            next = static_cast<std::uint32_t>((1 + rng() % (blocks - 1)) * bs);
            break;
          case 2:
            next = static_cast<std::uint32_t>(rng() % b.size());
            break;
          case 3:
            next = static_cast<std::uint32_t>(b.size() + rng() % 100);
            break;
          default:
            next = static_cast<std::uint32_t>(at);
        }
        put_u32(b, at, next);
      }
      if (rng() % 4 == 0) b.resize(b.size() - rng() % (b.size() / 2));
      auto db = DatDatabase::from_bytes(b);
      if (!db) continue;
      ++opened;
      refused += expect_paths_agree(*db, kOptions);
      kestrine_test::write_file(dir / "damaged.dat", b);
      auto from_file = DatDatabase::open(dir / "damaged.dat");
      ASSERT_TRUE(from_file) << from_file.error().to_string();
      for (const auto& [id, e] : db->files) {
        EXPECT_EQ(answer(from_file->get_file(id)), answer(db->get_file(id))) << std::hex << id;
      }
      // From the file, a whole read of chains in order goes through a moving window.
      expect_paths_agree(*from_file, kOptions);
    }
    EXPECT_GT(opened, 150);
    EXPECT_GT(refused, 0);  // the damage did make chains overlap
  }
}

// A file cut short after the database was opened: blocks past the cut fail as get_file's
// reads of them fail, and files before it still read.
TEST(DatBulkRead, AFileCutShortAfterOpeningAnswersAsGetFile) {
  for (const std::uint64_t scatter : {4, 0}) {
    std::mt19937_64 rng(31);
    std::map<std::uint32_t, Bytes> files;
    for (std::uint32_t i = 0; i < 40; ++i) files[0x06000000 + i] = kestrine_test::random_bytes(rng, rng() % 3000);
    DatWriter w(DatWriterOptions{.block_size = 128, .scatter_seed = scatter});
    for (const auto& [id, data] : files) ASSERT_TRUE(w.add_file(id, data, id % 4 == 0));
    const Bytes written = w.to_bytes().value();
    // With chains in order, get_file's runs of blocks and the whole read's window come up short.
    for (const double kept : {0.9, 0.5}) {
      SCOPED_TRACE(fmt::format("scatter {}, kept {}", scatter, kept));
      kestrine_test::TempDir dir;
      kestrine_test::write_file(dir / "cut.dat", written);
      auto db = DatDatabase::open(dir / "cut.dat").value();
      std::filesystem::resize_file(dir / "cut.dat",
                                   static_cast<std::uintmax_t>(static_cast<double>(written.size()) * kept));
      int failed = 0;
      for (const auto& [id, a] : bulk(db.read_all_files())) failed += a.ok ? 0 : 1;
      EXPECT_GT(failed, 0);
      EXPECT_LT(failed, static_cast<int>(files.size()));
      expect_paths_agree(db, kOptions);
    }
  }
}

// Entries that name the same stored bytes share one read; entries whose chains merely
// overlap are refused by the whole read. Either way the file is read a bounded number of
// times, however many entries point into it.
TEST(DatBulkRead, ChainsSharedByThousandsOfEntriesAreReadOnce) {
  constexpr std::uint32_t kEntries = 3843;
  std::mt19937_64 rng(7);
  const Bytes content = kestrine_test::random_bytes(rng, 64 << 10);
  DatWriter w(DatWriterOptions{.block_size = 5});
  ASSERT_TRUE(w.add_file(0, content));
  for (std::uint32_t id = 1; id < kEntries; ++id) ASSERT_TRUE(w.add_file(id, Bytes{1}));
  const Bytes written = w.to_bytes().value();
  const auto chain = DatDatabase::from_bytes(written)->files.at(0);

  struct Case {
    std::string name;
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t id)> entry;
    bool shared;  // every entry is an exact copy of file 0's
  };
  const std::vector<Case> cases = {
      {"same offset and size", [&](std::uint32_t) { return std::pair{chain.offset, chain.size}; }, true},
      {"same offset, other sizes", [&](std::uint32_t id) { return std::pair{chain.offset, chain.size - id}; }, false},
      {"later blocks of the chain",
       [&](std::uint32_t id) {
         std::uint32_t block = chain.offset;
         for (std::uint32_t i = 0; i < id; ++i) block = u32_at(written, block);
         return std::pair{block, chain.size - id};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = written;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> patches;
    for (std::uint32_t id = 1; id < kEntries; ++id) patches[id] = c.entry(id);
    kestrine_test::patch_entries(b, patches);
    auto db = DatDatabase::from_bytes(b).value();
    auto reader = db.read_all_files();
    std::uint32_t delivered = 0;
    std::uint32_t refused = 0;
    for (const DatBulkFile& f : reader) {
      ++delivered;
      if (!f.data) {
        EXPECT_NE(f.data.error().to_string().find(fmt::format("file {:08X} shares stored bytes", f.id)),
                  std::string::npos);
        ++refused;
        continue;
      }
      if (c.shared) {
        ASSERT_TRUE(std::equal(f.data->begin(), f.data->end(), content.begin(), content.end()));
      }
    }
    EXPECT_EQ(delivered, kEntries);
    EXPECT_EQ(refused, c.shared ? 0u : kEntries - 1);
    EXPECT_LE(reader.stats().bytes_read, 3 * b.size()) << reader.stats().read_calls << " reads";
    // One file at a time still answers as get_file.
    for (std::uint32_t id : {1u, 100u, kEntries - 1}) {
      EXPECT_EQ(bulk(db.read_files({id})).at(0).second, answer(db.get_file(id)));
    }
  }
}

TEST(DatBulkRead, RoundsWindowsAndRequestOrder) {
  std::mt19937_64 rng(99);
  std::map<std::uint32_t, Bytes> files;
  for (std::uint32_t i = 0; i < 300; ++i) files[0x01000000 + i * 5] = kestrine_test::random_bytes(rng, rng() % 4000);
  DatWriter w(DatWriterOptions{.block_size = 256, .scatter_seed = 11});
  for (const auto& [id, data] : files) ASSERT_TRUE(w.add_file(id, data, id % 4 == 0));
  Bytes b = w.to_bytes().value();
  {
    // Aliases: an uncompressed entry naming a compressed file's bytes, and the reverse.
    auto db = DatDatabase::from_bytes(b).value();
    const auto& c = db.files.at(0x01000000);
    const auto& u = db.files.at(0x01000005);
    kestrine_test::patch_entries(b, {{0x01000009, {c.offset, c.size}}, {0x01000010, {u.offset, u.size}}});
  }
  auto db = DatDatabase::from_bytes(b).value();
  std::vector<std::uint32_t> ids = ids_of(db);
  std::shuffle(ids.begin(), ids.end(), rng);
  ids.insert(ids.begin() + 10, ids[3]);  // an id asked for twice
  ids.insert(ids.begin() + 20, 7);       // an absent id
  ids.push_back(0x01000000);
  std::uint64_t held = 0;
  for (auto id : ids) held += db.files.contains(id) ? db.files.at(id).size : 0;

  auto reader = db.read_files(ids, DatBulkOptions{.window_bytes = 4096, .round_bytes = 20000});
  std::size_t i = 0;
  for (const DatBulkFile& f : reader) {
    ASSERT_LT(i, ids.size());
    EXPECT_EQ(f.id, ids[i]);
    EXPECT_EQ(answer(f.data), answer(db.get_file(ids[i]))) << std::hex << ids[i];
    ++i;
  }
  EXPECT_EQ(i, ids.size());
  const auto& st = reader.stats();
  EXPECT_GT(st.rounds, held / 20000);
  // One pass for the chains' pointers and at most one over the file a round.
  EXPECT_LE(st.bytes_read, (st.rounds + 1) * b.size());
}

// A size that the chain behind it cannot back is refused without allocating for it.
TEST(DatBulkRead, ReadsReserveOnlyWhatTheirChainsProve) {
  DatFixture f({{1, Bytes(4 << 20, 1)}, {2, Bytes(10, 2)}});
  const auto first = f.first_block(0);
  const auto second = u32_at(f.bytes, first);
  put_u32(f.bytes, second, static_cast<std::uint32_t>(f.bytes.size() + 4096));  // the chain breaks at block 3
  kestrine_test::patch_entries(f.bytes, {{2, {first, 4000000}}});
  auto db = DatDatabase::from_bytes(f.bytes).value();
  const auto opt = DatBulkOptions{.window_bytes = 64 << 10, .round_bytes = 1 << 20};
  kestrine_test::AllocationProbe probe;
  EXPECT_FALSE(db.get_file(2));
  EXPECT_LE(probe.largest(), std::size_t{16} << 10);
  probe.reset();
  EXPECT_FALSE(bulk(db.read_files({2}, opt)).at(0).second.ok);
  EXPECT_LE(probe.largest(), std::size_t{128} << 10);
  probe.reset();
  for (const auto& [id, a] : bulk(db.read_files({2, 1}, opt))) EXPECT_FALSE(a.ok) << id;
  EXPECT_LE(probe.largest(), std::size_t{128} << 10);
}

// A block size far beyond the file: the whole-database read still allocates no more than the
// file could fill (a fuzzer's find: the pass over the chains' pointers sized its buffer by the
// block size, 4 GiB for a 17 KB file).
TEST(DatBulkRead, AHugeBlockSizeCostsNoMoreThanTheFile) {
  DatFixture f({{1, Bytes(3000, 1)}, {2, Bytes(100, 2)}});
  put_u32(f.bytes, DatHeader::OFFSET + 4, 0xFFFB0100);  // the block size
  auto db = DatDatabase::from_bytes(f.bytes);
  ASSERT_TRUE(db) << db.error().to_string();
  kestrine_test::AllocationProbe probe;
  EXPECT_EQ(bulk(db->read_all_files()).size(), db->files.size());
  EXPECT_LE(probe.largest(), f.bytes.size() + (std::size_t{64} << 10));
  expect_paths_agree(*db, kOptions);
}

TEST(DatBulkRead, ForEachFileStopsAtTheVisitorsFailure) {
  DatFixture f({{1, Bytes(10, 1)}, {2, Bytes(20, 2)}, {3, Bytes(30, 3)}});
  auto db = DatDatabase::open(f.path).value();
  std::vector<std::uint32_t> seen;
  auto r = db.for_each_file([&](const DatBulkFile& file) -> Result<void> {
    seen.push_back(file.id);
    EXPECT_EQ(file.data.value().size(), 10u * file.id);
    if (file.id == 2) return std::unexpected(DatError(DatError::Other{"stop"}));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().find("stop") != std::string::npos, true);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(DatDatabase::from_bytes(f.bytes)->for_each_file([](const DatBulkFile&) -> Result<void> { return {}; }));
}
