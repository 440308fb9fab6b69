/*
 * Writes databases through DatWriter, opens them with DatDatabase and compares what comes back:
 * stored bytes, labels, compression, chains that end early, errors on damaged input, and reads
 * from several threads. The fixture saves each database in a temporary directory and keeps the
 * same bytes in memory. A case that needs damage patches those bytes, saves them over the file and
 * opens it again, because a patch reaches the reader only through the saved file. Expected values
 * come from what went into the writer or from the shared table of damaged databases.
 */
#include "kestrine_dat/dat_database.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dat_fixtures.hpp"
#include "kestrine_dat/containers/dat_writer.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::TempDir;

using Fixture = kestrine_test::DatFixture;
using kestrine_test::put_u32;

TEST(DatDatabase, OpensAndServesFiles) {
  // Three chain shapes: five bytes in one block, 5000 bytes over five blocks of 1020 payload
  // bytes, and an empty file.
  Fixture f({{0x06000001, kestrine_test::bytes_of("hello")}, {0x01000002, Bytes(5000, 7)}, {0x0E000002, {}}});
  auto db = DatDatabase::open(f.path);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(db->files.size(), 3u);
  EXPECT_EQ(db->header().block_size, 1024u);
  EXPECT_EQ(db->label(), EOR_PORTAL_NAMESPACE);
  EXPECT_EQ(db->get_file(0x06000001).value(), kestrine_test::bytes_of("hello"));
  EXPECT_EQ(db->get_file(0x01000002).value(), Bytes(5000, 7));
  EXPECT_EQ(db->get_file(0x0E000002).value(), Bytes{});
  EXPECT_EQ(db->get_file(0x1234).error().to_string(), "File ID 00001234 not found in provider");
  // As a source under its own label only.
  EXPECT_TRUE(db->has_namespace(EOR_PORTAL_NAMESPACE));
  // A key must match in both namespace and id, so databases that use equal ids stay apart.
  EXPECT_FALSE(db->get_metadata_by_key({EOR_CELL_NAMESPACE, 0x06000001}));
  EXPECT_EQ(db->get_metadata_by_key({EOR_PORTAL_NAMESPACE, 0x06000001})->size, 5u);
  EXPECT_FALSE(db->get_file_by_key({EOR_CELL_NAMESPACE, 0x06000001}));
}

TEST(DatDatabase, HeaderNamesItsNamespace) {
  for (auto [dataset, ns] : {std::pair{1u, std::optional<std::string_view>(EOR_PORTAL_NAMESPACE)},
                             std::pair{2u, std::optional<std::string_view>(EOR_CELL_NAMESPACE)},
                             std::pair{7u, std::optional<std::string_view>()}}) {
    // A dataset other than 1 and 2, here 7, gives no namespace rather than a default one.
    DatHeader h;
    h.dataset = dataset;
    EXPECT_EQ(h.retail_namespace(), ns);
  }
  Fixture cell({{0xA9B4FFFF, {1}}}, DatWriterOptions{.dataset = DatHeader::DATASET_CELL});
  EXPECT_EQ(DatDatabase::open(cell.path)->label(), EOR_CELL_NAMESPACE);
}

TEST(DatDatabase, EmptyDirectory) {
  Fixture f({});
  auto db = DatDatabase::open(f.path);
  ASSERT_TRUE(db);
  // With no files the header's root offset is zero, which opening must take as an empty directory
  // and not as a node at offset 0.
  EXPECT_EQ(f.root(), 0u);
  EXPECT_TRUE(db->files.empty());
  EXPECT_EQ(db->get_file(0).error().kind(), DatError::Kind::NotFound);
}

TEST(DatDatabase, CompressedBitSelectsDecompression) {
  const Bytes plain(3000, 'q');
  TempDir dir;
  DatWriter w;
  ASSERT_TRUE(w.add_file(1, plain, true));
  ASSERT_TRUE(w.write(dir / "c.dat"));
  auto db = DatDatabase::open(dir / "c.dat").value();
  EXPECT_EQ(db.get_file(1).value(), plain);
  // The entry's size counts stored bytes, so it cannot serve as the length of a decompressed file.
  EXPECT_LT(db.files.at(1).size, plain.size());
  // The same stored bytes with the bit clear come back as stored.
  auto stored = db.read_file_data(db.files.at(1).offset, db.files.at(1).size).value();
  EXPECT_EQ(decompress_lrs(stored), plain);
}

TEST(DatDatabase, ChainEndingEarlyTakesTheRestFromTheLastBlock) {
  // A 256-byte block holds 252 bytes after its four-byte next pointer, so 3000 bytes take a chain
  // of twelve blocks.
  Fixture f({{1, Bytes(3000, 1)}}, DatWriterOptions{.block_size = 256});
  auto db = DatDatabase::open(f.path).value();
  const auto first = db.files.at(1).offset;
  // Cut the chain after the first block: the rest is read contiguously after it.
  put_u32(f.bytes, first, 0);
  f.save();
  auto db2 = DatDatabase::open(f.path).value();
  auto data = db2.get_file(1).value();
  // The full length still comes back, but only the first 252 bytes are compared: the other 2748
  // are taken straight through the file and can include the pointers of the blocks that follow.
  ASSERT_EQ(data.size(), 3000u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 252, Bytes(252, 1).begin()));
}

TEST(DatDatabase, BadInputFailsWithTheRightError) {
  for (const auto& c : kestrine_test::damaged_dats()) {
    if (!c.kind) continue;
    SCOPED_TRACE(c.name);
    Fixture f(kestrine_test::damaged_dat_files());
    c.patch(f);
    f.save();
    auto db = DatDatabase::open(f.path);
    std::optional<DatError> err;
    // Damage to the header or directory shows at open, which reads every entry; damage to a chain
    // shows only when its file is read. The patches of the second sort all hit file 1.
    if (c.at_open) {
      ASSERT_FALSE(db);
      err = db.error();
    } else {
      ASSERT_TRUE(db) << db.error().to_string();
      auto data = db->get_file(1);
      ASSERT_FALSE(data);
      err = data.error();
    }
    EXPECT_EQ(err->kind(), *c.kind) << err->to_string();
    EXPECT_NE(err->to_string().find(c.text), std::string::npos) << err->to_string();
  }
}

TEST(DatDatabase, MissingFileIsAPathError) {
  auto db = DatDatabase::open("/no/such/dir/portal.dat");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), DatError::Kind::PathError);
  // Searching backwards from position 0 tests for a prefix, which leaves the system's own reason
  // after the colon unchecked.
  EXPECT_EQ(db.error().to_string().rfind("Failed to open file at /no/such/dir/portal.dat: ", 0), 0u);
}

TEST(DatDatabase, LaterEntryForTheSameIdWinsInPreOrder) {
  // A node holds 62 four-byte branch offsets, the entry count at 248, then 24-byte entries from
  // 252 with the id four bytes in. So 252 + 4 is the first entry's id, and its offset and size
  // stay as they were.
  Fixture f(std::map<std::uint32_t, Bytes>{{1, Bytes{0xA}}, {2, Bytes{0xB}}});
  // Rewrite entry 1's id to 2: the entry met later (entry index 1, id 2) keeps its bytes.
  put_u32(f.bytes, f.root_byte(252 + 4), 2);
  f.save();
  auto db = DatDatabase::open(f.path).value();
  EXPECT_EQ(db.files.size(), 1u);
  EXPECT_EQ(db.get_file(2).value(), Bytes{0xB});
}

// Round trips through the writer: sizes at every interesting boundary, compressed and not,
// several block sizes, deep trees and scattered chains.
TEST(DatWriter, RoundTripsThousandsOfFiles) {
  // A low entry limit per node makes the tree deep, and a nonzero scatter seed takes the chains
  // out of file order.
  struct Layout {
    std::uint32_t block_size;
    std::uint32_t max_node_entries;
    std::uint64_t scatter;
    std::size_t files;
  };
  std::mt19937_64 rng(42);
  for (const auto& l : {Layout{256, 3, 0, 1500}, Layout{1024, 61, 9, 3000}, Layout{4096, 7, 3, 800}}) {
    SCOPED_TRACE(l.block_size);
    const std::size_t payload = l.block_size - 4;
    std::map<std::uint32_t, std::pair<Bytes, bool>> files;
    for (std::size_t i = 0; i < l.files; ++i) {
      std::size_t size = 0;
      // Sizes gather where a chain gains a block. With 256-byte blocks the payload is 252, so two
      // full blocks hold 504 bytes and the neighbours are 503 and 505. The -1 becomes a huge
      // unsigned value, and the addition wraps round to one less.
      switch (i % 6) {
        case 0: size = 0; break;
        case 1: size = 1; break;
        case 2: size = payload * (1 + rng() % 4); break;
        case 3: size = payload * (1 + rng() % 3) + (rng() % 2 ? 1 : -1); break;
        default: size = rng() % 5000;
      }
      if (i == 5) size = 3 << 20;  // multi-megabyte
      Bytes data = i % 3 == 0 ? Bytes(size, static_cast<std::uint8_t>(i)) : kestrine_test::random_bytes(rng, size);
      // Random ids may collide, the later file replacing the earlier, so the checks below count
      // files.size() and not l.files.
      files[static_cast<std::uint32_t>(rng())] = {std::move(data), rng() % 2 == 0};
    }
    DatWriter w(DatWriterOptions{.block_size = l.block_size, .max_node_entries = l.max_node_entries,
                                 .scatter_seed = l.scatter});
    for (const auto& [id, f] : files) ASSERT_TRUE(w.add_file(id, f.first, f.second));
    // The refused duplicate comes before the write, so the round trip also shows that it left the
    // first file's data alone.
    EXPECT_EQ(w.add_file(files.begin()->first, {}).error().kind(), DatError::Kind::DuplicateId);
    TempDir dir;
    ASSERT_TRUE(w.write(dir / "rt.dat"));
    auto db = DatDatabase::open(dir / "rt.dat");
    ASSERT_TRUE(db) << db.error().to_string();
    ASSERT_EQ(db->files.size(), files.size());
    for (const auto& [id, f] : files) {
      auto got = db->get_file(id);
      ASSERT_TRUE(got) << got.error().to_string();
      ASSERT_EQ(*got, f.first) << std::hex << id;
      // The flag must survive even where compression gains nothing, as with empty or random files.
      EXPECT_EQ(db->files.at(id).is_compressed(), f.second);
    }
  }
}

TEST(DatDatabase, ManyThreadsReadOneDatabase) {
  std::mt19937_64 rng(5);
  std::map<std::uint32_t, Bytes> files;
  for (std::uint32_t i = 0; i < 400; ++i) files[i * 7919] = kestrine_test::random_bytes(rng, rng() % 9000);
  Fixture f(files, DatWriterOptions{.block_size = 512, .scatter_seed = 1});
  auto db = DatDatabase::open_shared(f.path).value();
  // Ids are multiples of the odd number 7919, so an even t reads the files with even i and an odd
  // t the others. With eight threads, at least four read the same half.
  const auto reads = [&](unsigned t) {
    int bad = 0;
    for (int round = 0; round < 3; ++round) {
      for (const auto& [id, data] : files) {
        if ((id + t) % 2 == 0 && db->get_file(id).value() != data) ++bad;
      }
    }
    return bad;
  };
  EXPECT_EQ(kestrine_test::failures_across_threads(8, reads), 0);
}
