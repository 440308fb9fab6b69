// Archives written by both writers and read back from files and from bytes.
#include "kestrine_dat/archive.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <map>

#include <fmt/format.h>

#include "archive_fixtures.hpp"

using namespace kestrine_dat;
using namespace kestrine_test;

namespace {

// Writes archives to temporary directories, reads them back and compares entries, contents, file
// sizes and error texts. KsaWriter collects entries and takes its path only at write, while
// KsaStreamWriter has its file from create on and needs finish before the archive is read.
// open_file opens the result and reports a failed open as a test failure, and all_entries lists
// the index in its stored order. Several tests also load the same bytes with from_bytes and expect
// the same answers. Contents that look random come from fixed seeds, so a failing run can be
// repeated.
KsaReader open_file(const std::filesystem::path& p) {
  auto r = KsaReader::open(p);
  EXPECT_TRUE(r) << r.error().to_string();
  return std::move(*r);
}

// Iterating gives a result for each record, not the record itself. One that fails is reported and
// left out, so the list comes out shorter and callers that pair it with expected contents check
// its size first.
std::vector<KsaEntry> all_entries(const KsaReader& r) {
  std::vector<KsaEntry> out;
  for (const auto& e : r.entries()) {
    EXPECT_TRUE(e);
    if (e) out.push_back(*e);
  }
  return out;
}

TEST(KsaArchive, EmptyArchiveOpensAndHoldsNothing) {
  TempDir dir;
  ASSERT_TRUE(KsaWriter().write(dir / "e.ksa"));
  // No entry data and no index records: the 28 bytes are the header and the 4 bytes of metadata
  // checked below, which leaves 24 for the header.
  EXPECT_EQ(std::filesystem::file_size(dir / "e.ksa"), 28u);
  // The same checks run on a reader over the file and on one over its bytes in memory.
  for (auto& reader : {open_file(dir / "e.ksa"), *KsaReader::from_bytes(read_file(dir / "e.ksa"))}) {
    EXPECT_EQ(reader.header().entry_count, 0u);
    EXPECT_EQ(reader.header().metadata_size, 4u);
    EXPECT_TRUE(all_entries(reader).empty());
    EXPECT_TRUE(reader.list_entries().empty());
    auto miss = reader.get_file_in_namespace("eor/portal", 0x1234);
    ASSERT_FALSE(miss);
    // The id is shown as eight hex digits, padded with zeros.
    EXPECT_EQ(miss.error().to_string(), "File ID 00001234 not found in provider");
    EXPECT_FALSE(reader.has_namespace("eor/portal"));
  }
}

TEST(KsaArchive, StreamWriterSortsIndexAndFlagsPrunedEntries) {
  TempDir dir;
  auto w = KsaStreamWriter::create(dir / "s.ksa");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_entry("eor/cell", 0x2222, 2, bytes_of("cell bytes"), false));
  ASSERT_TRUE(w->write_entry("eor/portal", 0x1111, 1, bytes_of("portal bytes"), true));
  ASSERT_TRUE(w->finish());
  // After finish the writer takes no more entries, and a second finish fails too.
  EXPECT_FALSE(w->write_entry("eor/cell", 1, 0, bytes_of("late")));
  EXPECT_FALSE(w->finish());

  auto r = open_file(dir / "s.ksa");
  auto entries = all_entries(r);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].namespace_label(), "eor/cell");
  EXPECT_EQ(entries[0].file_id, 0x2222u);
  EXPECT_EQ(entries[0].type_id, 2u);
  EXPECT_FALSE(entries[0].is_pruned());
  EXPECT_EQ(entries[1].namespace_label(), "eor/portal");
  EXPECT_EQ(entries[1].file_id, 0x1111u);
  EXPECT_TRUE(entries[1].is_pruned());
  // The pruned mark is only information about an entry: both contents are read in the same way.
  EXPECT_EQ(*r.get_file_in_namespace("eor/cell", 0x2222), bytes_of("cell bytes"));
  EXPECT_EQ(*r.get_file_in_namespace("eor/portal", 0x1111), bytes_of("portal bytes"));
  // The data region keeps the order of the calls.
  EXPECT_LT(entries[0].offset, entries[1].offset);
  ASSERT_EQ(r.namespace_spans().size(), 2u);
  EXPECT_EQ(r.namespace_spans()[1].namespace_.as_str(), "eor/portal");
  // start_index counts records over the whole index. The single eor/cell record takes position 0,
  // so eor/portal starts at 1.
  EXPECT_EQ(r.namespace_spans()[1].start_index, 1u);
}

TEST(KsaArchive, WriterKeepsNamespacesApartWithTheirTypeIds) {
  TempDir dir;
  KsaWriter w;
  ASSERT_TRUE(w.add("eor/portal", 0x1111, 1, bytes_of("portal")));
  // The same id as in eor/portal. An entry is identified by namespace and id together, so this is
  // no duplicate.
  ASSERT_TRUE(w.add("eor/cell", 0x1111, 2, bytes_of("cell")));
  ASSERT_TRUE(w.add_pruned("derived/test", 0xDEAD, 7, bytes_of("reduced")));
  ASSERT_TRUE(w.write(dir / "w.ksa"));
  auto r = open_file(dir / "w.ksa");
  EXPECT_EQ(*r.get_file_in_namespace("eor/portal", 0x1111), bytes_of("portal"));
  EXPECT_EQ(*r.get_file_in_namespace("eor/cell", 0x1111), bytes_of("cell"));
  EXPECT_EQ(r.find_entry_in_namespace("eor/portal", 0x1111)->type_id, 1u);
  EXPECT_EQ(r.find_entry_in_namespace("eor/cell", 0x1111)->type_id, 2u);
  auto pruned = r.get_metadata_by_key(ResourceKey{"derived/test", 0xDEAD});
  ASSERT_TRUE(pruned);
  // The 7 here is the length of "reduced". It happens to equal the type id passed to add_pruned,
  // but the second field of the metadata is the size.
  EXPECT_EQ(*pruned, (ResourceMetadata{0xDEAD, 7, true}));
  // The names come back in byte order and not in the order of the add calls, which began with
  // eor/portal.
  EXPECT_EQ(r.namespaces(), (std::vector<std::string>{"derived/test", "eor/cell", "eor/portal"}));
}

TEST(KsaArchive, DuplicatePairsAreRefusedByBothWriters) {
  TempDir dir;
  KsaWriter w;
  ASSERT_TRUE(w.add("eor/portal", 0x1111, 1, bytes_of("first")));
  auto again = w.add("eor/portal", 0x1111, 1, bytes_of("second"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), DatError::Kind::DuplicateNamespacedId);
  EXPECT_EQ(again.error().to_string(), "Duplicate namespaced file eor/portal:00001111 detected");
  // Being pruned is not part of what identifies an entry, so the pair is refused here as well.
  EXPECT_FALSE(w.add_pruned("eor/portal", 0x1111, 1, bytes_of("third")));
  ASSERT_TRUE(w.write(dir / "w.ksa"));
  // A refused add leaves the stored entry alone: the first content is the one that gets written.
  EXPECT_EQ(*open_file(dir / "w.ksa").get_file_in_namespace("eor/portal", 0x1111), bytes_of("first"));

  auto s = KsaStreamWriter::create(dir / "s.ksa");
  ASSERT_TRUE(s->write_entry("eor/portal", 0x1111, 1, bytes_of("first")));
  // Measured before the repeat so that the check below can show that the refused call added
  // nothing to the file.
  const auto size_before = std::filesystem::file_size(dir / "s.ksa");
  auto dup = s->write_entry("eor/portal", 0x1111, 1, bytes_of("second"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().to_string(), "Duplicate namespaced file eor/portal:00001111 detected");
  EXPECT_EQ(std::filesystem::file_size(dir / "s.ksa"), size_before);
  ASSERT_TRUE(s->finish());
  // The refused call is not counted either, so the index and the header agree on one entry.
  EXPECT_EQ(open_file(dir / "s.ksa").header().entry_count, 1u);
}

TEST(KsaArchive, RefusedEntriesWriteNothing) {
  TempDir dir;
  auto s = KsaStreamWriter::create(dir / "s.ksa");
  ASSERT_TRUE(s);
  const Bytes small = bytes_of("x");
  // length is kept apart from the content so that a case can claim a size without allocating it.
  struct Case {
    std::string label;
    std::size_t length;
    std::string text;
  };
  // The label with a NUL is built with an explicit length, since a plain literal would end at the
  // NUL and give "a". The last length is 2^32, one more than a 32-bit field can hold.
  const std::vector<Case> cases = {
      {"", 1, "Invalid namespace: namespace label cannot be empty"},
      {std::string(33, 'n'), 1, "exceeds 32 bytes"},
      {std::string("a\0b", 3), 1, "contains a NUL byte"},
      // Longer than the 32-bit size field: refused before the content is touched.
      {"eor/portal", (std::size_t{1} << 32), "exceeds the 4 GiB limit of an archive entry"},
  };
  for (const auto& c : cases) {
    // small holds a single byte, so in the last case the span claims far more than exists. The
    // length check has to come before hashing, compressing or copying, or the writer would read
    // past the buffer.
    auto r = s->write_entry(c.label, 0x42, 0, std::span<const std::uint8_t>(small.data(), c.length));
    ASSERT_TRUE(kestrine_test::fails_saying(r, c.text));
  }
  // The file still ends right after the header, so no case left any bytes behind.
  EXPECT_EQ(std::filesystem::file_size(dir / "s.ksa"), KsaHeader::SIZE);
  // The refused pair was not recorded.
  ASSERT_TRUE(s->write_entry("eor/portal", 0x42, 0, small));
  ASSERT_TRUE(s->finish());
  EXPECT_EQ(*open_file(dir / "s.ksa").get_file_in_namespace("eor/portal", 0x42), small);
}

TEST(KsaArchive, CompressionKeptOnlyWhenStrictlySmaller) {
  TempDir dir;
  std::mt19937 rng(7);
  // Sixteen random bytes leave nothing for a compressor to gain, and a frame has overhead of its
  // own, so this entry is expected to stay plain even with compression on.
  Bytes noise(16);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const Bytes repetitive(10000, 0x5A);
  for (bool compress : {true, false}) {
    auto path = dir / (compress ? "c.ksa" : "n.ksa");
    auto s = KsaStreamWriter::create(path);
    // Set before the first entry, so that it applies to all three.
    s->set_compression(compress);
    ASSERT_TRUE(s->write_entry("eor/portal", 1, 0, repetitive));
    ASSERT_TRUE(s->write_entry("eor/portal", 2, 0, noise));
    // An empty entry can never shrink, since no stored form is smaller than 0 bytes.
    ASSERT_TRUE(s->write_entry("eor/portal", 3, 0, Bytes{}));
    ASSERT_TRUE(s->finish());
    auto r = open_file(path);
    auto rep = *r.find_entry_in_namespace("eor/portal", 1);
    // 10,000 equal bytes shrink well, so this entry is compressed exactly when the setting allows
    // it.
    EXPECT_EQ(rep.is_compressed(), compress);
    EXPECT_EQ(rep.size, 10000u);
    if (compress) {
      EXPECT_LT(rep.comp_size, rep.size);
    }
    auto small = *r.find_entry_in_namespace("eor/portal", 2);
    EXPECT_FALSE(small.is_compressed());
    // For an entry stored plain both sizes are equal and no flag is set. Together these tell a
    // reader to hand out the stored bytes as they are.
    EXPECT_EQ(small.comp_size, small.size);
    EXPECT_EQ(small.flags, 0);
    EXPECT_EQ(*r.get_file_in_namespace("eor/portal", 1), repetitive);
    EXPECT_EQ(*r.get_file_in_namespace("eor/portal", 2), noise);
    // An empty entry is found and gives empty content, which is different from a missing one.
    EXPECT_EQ(*r.get_file_in_namespace("eor/portal", 3), Bytes{});
  }
}

// Entries prepared apart from the writer (as parallel packing does) give the same file, byte
// for byte, as entries compressed by the writer itself.
TEST(KsaArchive, PreparedEntriesWriteTheSameArchive) {
  TempDir dir;
  std::mt19937 rng(42);
  // The fixed contents cover nothing at all, a single byte, and a long run that compresses well.
  std::vector<Bytes> contents = {Bytes{}, bytes_of("x"), Bytes(10000, 7)};
  for (int i = 0; i < 40; ++i) {
    Bytes b(rng() % 20000);
    const bool text = i % 2 == 0;
    // Even rounds use only the letters a to d and compress, odd rounds use the full byte range and
    // do not, so both stored forms occur when compression is on.
    for (auto& c : b) c = static_cast<std::uint8_t>(text ? 'a' + rng() % 4 : rng());
    contents.push_back(std::move(b));
  }
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    auto direct = KsaStreamWriter::create(dir / "direct.ksa");
    auto prepared = KsaStreamWriter::create(dir / "prepared.ksa");
    // Only the direct writer gets the setting. For the other one the choice is made earlier, by
    // the flag passed to prepare.
    direct->set_compression(compress);
    // One compressor serves all entries of a pass, so anything it carried over from one content to
    // the next would show up as a difference between the files.
    KsaEntryCompressor compressor;
    for (std::uint32_t i = 0; i < contents.size(); ++i) {
      const char* label = i % 3 ? "eor/portal" : "eor/cell";
      // Ids fall from 1000 while the calls go forward, so within a label the index order is the
      // reverse of the write order. Both writers must sort in the same way for the files to match.
      ASSERT_TRUE(direct->write_entry(label, 1000 - i, i, contents[i], i % 5 == 0));
      ASSERT_TRUE(prepared->write_prepared(label, 1000 - i, i, compressor.prepare(contents[i], compress), i % 5 == 0));
    }
    ASSERT_TRUE(direct->finish());
    ASSERT_TRUE(prepared->finish());
    EXPECT_EQ(read_file(dir / "direct.ksa"), read_file(dir / "prepared.ksa"));
  }
}

TEST(KsaArchive, PreparedEntriesThatDescribeNoEntryAreRefused) {
  TempDir dir;
  auto w = KsaStreamWriter::create(dir / "p.ksa");
  KsaEntryCompressor compressor;
  const Bytes content(5000, 'q');
  auto frame = compressor.prepare(content);
  // The cases below reuse this frame, so it has to be compressed: 5000 equal bytes make sure of
  // that.
  ASSERT_TRUE(frame.compressed);
  struct Case {
    std::string name;
    KsaPreparedEntry entry;
  };
  // Each case breaks one rule: plain bytes must be as long as the stated size (here 3 against 4),
  // a frame must be strictly shorter than it (here equal), and the size must stay below 2^32.
  const std::vector<Case> cases = {
      {"plain bytes shorter than the size", KsaPreparedEntry{bytes_of("abc"), 4, false, ""}},
      {"a frame no shorter than the size", KsaPreparedEntry{frame.stored, frame.stored.size(), true, ""}},
      {"content over 4 GiB", KsaPreparedEntry{frame.stored, std::uint64_t{1} << 32, true, ""}},
  };
  for (const auto& c : cases) {
    // Every case uses id 9, the id written afterwards. Had a refused call recorded the pair, that
    // last write would fail as a duplicate.
    auto r = w->write_prepared("eor/portal", 9, 0, c.entry);
    EXPECT_FALSE(r) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().kind(), DatError::Kind::Other) << c.name;
    }
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "p.ksa"), KsaHeader::SIZE);
  // None of them recorded the pair.
  ASSERT_TRUE(w->write_prepared("eor/portal", 9, 0, frame));
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(*open_file(dir / "p.ksa").get_file_in_namespace("eor/portal", 9), content);
}

// Random labels, ids and contents: every content comes back, and the file and byte readers
// agree on every answer.
TEST(KsaArchive, RandomArchivesRoundTripIdenticallyFromFileAndBytes) {
  TempDir dir;
  std::mt19937 rng(1234);
  // The labels include one of exactly 32 bytes, the longest allowed, and one with bytes above
  // 0x7F, which sort after ASCII only if they are compared as unsigned.
  const std::vector<std::string> labels = {"eor/portal", "eor/cell", "derived/test", "a", std::string(32, 'z'),
                                           "caf\xC3\xA9"};
  for (int round = 0; round < 4; ++round) {
    // Mirrors what the archive should hold, keyed like the index by label and id, with the content
    // and the pruned mark as the value.
    std::map<std::pair<std::string, std::uint32_t>, std::pair<Bytes, bool>> expected;
    KsaWriter w;
    const int n = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      const auto& label = labels[rng() % labels.size()];
      // Half of the ids come from 0 to 63, so that repeated pairs turn up. The other half spread
      // over the full 32-bit range.
      const std::uint32_t id = rng() % 2 == 0 ? rng() : rng() % 64;
      Bytes content(rng() % 3000);
      const bool repetitive = rng() % 2 == 0;
      for (auto& b : content) b = static_cast<std::uint8_t>(repetitive ? rng() % 3 : rng());
      const bool pruned = rng() % 5 == 0;
      auto added = pruned ? w.add_pruned(label, id, id ^ 0xFF, content) : w.add(label, id, id ^ 0xFF, content);
      // emplace keeps the first content for a key and reports whether it was new. That is the
      // writer's rule too, so add has to succeed exactly when the map took the pair.
      if (expected.emplace(std::pair{label, id}, std::pair{content, pruned}).second) {
        ASSERT_TRUE(added);
      } else {
        ASSERT_FALSE(added);
      }
    }
    const auto path = dir / fmt::format("r{}.ksa", round);
    ASSERT_TRUE(w.write(path));
    auto from_file = open_file(path);
    auto from_bytes = KsaReader::from_bytes(read_file(path));
    ASSERT_TRUE(from_bytes);
    EXPECT_EQ(from_file.header(), from_bytes->header());
    EXPECT_EQ(from_file.namespace_spans(), from_bytes->namespace_spans());
    EXPECT_EQ(all_entries(from_file), all_entries(*from_bytes));
    const auto listed = from_file.list_entries();
    // Equal sizes here make it valid to step through listed and the map side by side with one
    // index.
    ASSERT_EQ(listed.size(), expected.size());
    std::size_t i = 0;
    for (const auto& [key, value] : expected) {
      // list_entries follows namespace bytes then id, which is the map's order for these labels.
      EXPECT_EQ(listed[i].ns, key.first);
      EXPECT_EQ(listed[i].metadata, (ResourceMetadata{key.second, static_cast<std::uint32_t>(value.first.size()),
                                                      value.second}));
      ++i;
      for (const KsaReader* r : {&from_file, &*from_bytes}) {
        auto got = r->get_file_by_key(ResourceKey{key.first, key.second});
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(*got, value.first);
      }
      // The type id was derived from the id when the entry was added, so it can be recomputed here
      // without being stored in the map.
      EXPECT_EQ(from_file.find_entry_in_namespace(key.first, key.second)->type_id, key.second ^ 0xFF);
    }
    for (const KsaReader* r : {&from_file, &*from_bytes}) {
      EXPECT_FALSE(r->get_metadata_by_key(ResourceKey{"eor/portal", 0xFFFFFFF0}));
      EXPECT_FALSE(r->get_metadata_by_key(ResourceKey{"never/used", 1}));
      EXPECT_FALSE(r->has_namespace("never/used"));
      // An empty label is an error of its own kind and is not reported as an id that was not
      // found.
      EXPECT_EQ(r->find_entry_in_namespace("", 1).error().kind(), DatError::Kind::InvalidNamespace);
    }
  }
}

TEST(KsaArchive, StreamedEntriesOfEverySizeLieWhereTheIndexSays) {
  // Sizes on both sides of 64 KiB and 1 MiB, each followed by short ones, and a long run of
  // short ones: every entry lies right after the one before, where the index says.
  TempDir dir;
  std::mt19937 rng(77);
  std::vector<Bytes> contents;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{300000},
        std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{2600000}}) {
    for (int run = 0; run < 3; ++run) {
      // The first run has the exact size under test, the next two are 1 to 5000 bytes long. An
      // entry that large is therefore followed by short ones before the next large size.
      Bytes b(run == 0 ? size : 1 + rng() % 5000);
      // About three bytes in four are 'a', so the contents shrink under compression but not to
      // almost nothing.
      for (auto& c : b) c = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 'a');
      contents.push_back(std::move(b));
    }
  }
  // At least 1.8 million bytes in small pieces, so the short entries together also go well past 1
  // MiB.
  for (int i = 0; i < 600; ++i) contents.push_back(Bytes(3000 + rng() % 100, static_cast<std::uint8_t>(rng())));
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    const auto path = dir / "sizes.ksa";
    auto w = KsaStreamWriter::create(path, KsaWriterOptions{.compress = compress, .warning_sink = {}});
    ASSERT_TRUE(w);
    // Ids rise with the calls, so index order equals write order and entries[i] belongs to
    // contents[i].
    for (std::uint32_t i = 0; i < contents.size(); ++i) ASSERT_TRUE(w->write_entry("eor/portal", i, 0, contents[i]));
    ASSERT_TRUE(w->finish());
    auto r = open_file(path);
    auto entries = all_entries(r);
    ASSERT_EQ(entries.size(), contents.size());
    std::uint64_t at = KsaHeader::SIZE;  // entries follow the header in the order written
    for (std::uint32_t i = 0; i < contents.size(); ++i) {
      EXPECT_EQ(entries[i].offset, at) << i;
      // Offsets advance by the stored size, not the original one. An empty plain entry adds 0, so
      // the entry after it has the same offset.
      at += entries[i].comp_size;
      auto got = r.read_entry(entries[i]);
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, contents[i]) << i;
    }
  }
}

TEST(KsaArchive, PlainLookupReadsAboutLog2IndexRecords) {
  TempDir dir;
  auto s = KsaStreamWriter::create(dir / "big.ksa");
  for (std::uint32_t id = 0; id < 4096; ++id) ASSERT_TRUE(s->write_entry("eor/portal", id * 3, 0, bytes_of("v")));
  ASSERT_TRUE(s->write_entry("eor/cell", 1, 0, bytes_of("c")));
  ASSERT_TRUE(s->finish());
  // The sparse index is turned off, because with it a lookup reads records in blocks and the count
  // would say nothing about the plain search.
  auto r = *KsaReader::open(dir / "big.ksa", KsaReaderOptions{.sparse_index = false});
  std::uint32_t worst = 0;
  // Only multiples of 3 are present. A step of 7 shares no factor with 3, so the probes hit (0,
  // 21, 42) and miss (7, 14, 28) all along the range.
  for (std::uint32_t id = 0; id < 4096 * 3; id += 7) {
    KsaLookupStats stats;
    auto e = r.find_entry_in_namespace("eor/portal", id, stats);
    EXPECT_EQ(e.has_value(), id % 3 == 0);
    worst = std::max(worst, stats.index_records_read);
  }
  EXPECT_LE(worst, 13u);  // ceil(log2(4096 + 1))
  KsaLookupStats other;
  ASSERT_TRUE(r.find_entry_in_namespace("eor/cell", 1, other));
  // The search stays inside the span of its namespace: with one record in eor/cell, one read
  // settles it, however many eor/portal has.
  EXPECT_EQ(other.index_records_read, 1u);
}

TEST(KsaArchive, ServesTheResolverWithPrunedFallback) {
  TempDir dir;
  KsaWriter stripped;
  ASSERT_TRUE(stripped.add_pruned("eor/portal", 0x2222, 0, Bytes{1, 2, 3}));
  ASSERT_TRUE(stripped.add_pruned("eor/portal", 0x3333, 0, Bytes{4}));
  ASSERT_TRUE(stripped.write(dir / "stripped.ksa"));
  KsaWriter full;
  ASSERT_TRUE(full.add("eor/portal", 0x3333, 0, Bytes{5, 6}));
  ASSERT_TRUE(full.write(dir / "full.ksa"));
  // The stripped archive comes first, yet 0x3333 is expected from the second one: a full entry
  // wins over a pruned one in an earlier layer. 0x2222 exists only pruned, so that copy is served.
  LayeredResourceResolver resolver({*KsaReader::open_shared(dir / "stripped.ksa"),
                                    *KsaReader::open_shared(dir / "full.ksa")});
  EXPECT_EQ(*resolver.get_file_by_key(ResourceKey{"eor/portal", 0x2222}), (Bytes{1, 2, 3}));
  EXPECT_TRUE(resolver.get_metadata_in_namespace(EOR_PORTAL_NAMESPACE, 0x2222)->is_pruned);
  EXPECT_EQ(*resolver.get_file_by_key(ResourceKey{"eor/portal", 0x3333}), (Bytes{5, 6}));
  auto listed = resolver.list_entries();
  // Three entries were written, but 0x3333 is in both archives and is listed once, as the full
  // version.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed[1].metadata.is_pruned);
}

TEST(KsaArchive, ManyThreadsShareOneReader) {
  TempDir dir;
  KsaWriter w;
  // The content follows from the id alone, so any thread can recompute what it should read without
  // shared data. Lengths run from 100 to 999 bytes, and for id 1 the first seven bytes are 31 and
  // the next seven 32.
  auto content_of = [](std::uint32_t id) {
    Bytes b(100 + id % 900);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((id * 31 + i / 7) & 0xFF);
    return b;
  };
  for (std::uint32_t id = 0; id < 2000; ++id) ASSERT_TRUE(w.add(id % 2 ? "eor/portal" : "eor/cell", id, 0, content_of(id)));
  ASSERT_TRUE(w.write(dir / "t.ksa"));
  // Reads through a file and reads from memory are both tried, each with one reader shared by all
  // threads.
  for (auto reader : {*KsaReader::open_shared(dir / "t.ksa"),
                      std::make_shared<KsaReader>(*KsaReader::from_bytes(read_file(dir / "t.ksa")))}) {
    // Failures are counted and returned, so the check is made once after the threads are done.
    // Seeding with t gives each thread its own sequence of ids.
    const auto reads = [&](unsigned t) {
      int failures = 0;
      std::mt19937 rng(t);
      for (int i = 0; i < 2000; ++i) {
        const std::uint32_t id = rng() % 2000;
        auto got = reader->get_file_in_namespace(id % 2 ? "eor/portal" : "eor/cell", id);
        if (!got || *got != content_of(id)) ++failures;
      }
      std::size_t n = 0;
      // Walks the whole index while other threads may still be looking up entries, so iteration
      // and lookups have to work at the same time.
      for (const auto& e : reader->entries()) n += e.has_value();
      if (n != 2000) ++failures;
      return failures;
    };
    EXPECT_EQ(kestrine_test::failures_across_threads(8, reads), 0);
  }
}

// A compressed entry's stored bytes are an ordinary zstd frame.
TEST(KsaArchive, StoredFramesDecompressWithTheZstdTool) {
  // The check needs the external command, so the test is skipped where running it fails.
  if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "zstd command not installed";
  TempDir dir;
  Bytes text;
  // Only 97 different lines repeat over 2000 rounds, so the entry is sure to be stored as a frame.
  for (int i = 0; i < 2000; ++i) {
    auto line = fmt::format("line {} of a compressible entry\n", i % 97);
    text.insert(text.end(), line.begin(), line.end());
  }
  KsaWriter w;
  ASSERT_TRUE(w.add("eor/portal", 0x06000001, 6, text));
  ASSERT_TRUE(w.write(dir / "z.ksa"));
  auto r = open_file(dir / "z.ksa");
  auto entry = r.find_entry_in_namespace("eor/portal", 0x06000001);
  ASSERT_TRUE(entry->is_compressed());
  // read_stored gives the bytes as they lie in the archive, without decompressing them as
  // get_file_in_namespace does. That is what the tool needs as its input.
  auto stored = r.read_stored(*entry);
  ASSERT_TRUE(stored);
  write_file((dir / "entry.zst"), *stored);
  const auto cmd = fmt::format("zstd -q -d -f '{}' -o '{}'", (dir / "entry.zst").string(), (dir / "entry").string());
  // A nonzero status means that the tool rejected the frame, and then there would be no output
  // file to compare.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(dir / "entry"), text);
}

}  // namespace
