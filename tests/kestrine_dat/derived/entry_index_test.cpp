/*
 * Builds two indexes over a source held in memory and compares them with results worked out by
 * hand: names tied to data ids, and references turned round so that a file can be asked what
 * points at it. Both take the same path: fill a MemorySource, list its entries, pass their keys to
 * the builder, then query by namespace and id and check the statistics. The statistics count files
 * read apart from items kept. A file that does not parse counts as read and does not make the
 * index incomplete.
 */
#include "kestrine_dat/derived/entry_index.hpp"

#include <gtest/gtest.h>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_dat/kinds/kind_table.hpp"
#include "memory_source.hpp"

using namespace kestrine_dat;
using kestrine_test::MemorySource;

namespace {

// A record that fails to pack is reported here and becomes an empty file, so the test goes on and
// may fail again further down.
template <class R>
Bytes packed(const R& record) {
  auto bytes = kestrine_common::bin::pack(record);
  EXPECT_TRUE(bytes);
  return bytes.value_or(Bytes{});
}

// A graphics object as far as its surface list: the references come from that prefix alone.
Bytes gfx_prefix(std::uint32_t id, std::initializer_list<std::uint32_t> surfaces) {
  Bytes out;
  // Writes the low byte first, so 0x08000001 goes out as 01 00 00 08.
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  u32(id);
  u32(0);
  // The count takes one byte, so a list must stay below 256 surfaces. The prefix is 9 bytes plus 4
  // for each surface, 13 for a single one; the byte limit tested below relies on that.
  out.push_back(static_cast<std::uint8_t>(surfaces.size()));
  for (auto s : surfaces) u32(s);
  return out;
}

// Flattens the names into tuples that compare in one step; the order of the names is part of the
// comparison.
std::vector<std::tuple<std::string, std::uint32_t, std::string, std::uint32_t, std::string>> rows(
    std::span<const EntryName> names) {
  std::vector<std::tuple<std::string, std::uint32_t, std::string, std::uint32_t, std::string>> out;
  for (const auto& n : names) out.emplace_back(n.ns, n.id, n.name, n.from_id, n.how);
  return out;
}

}  // namespace

TEST(EntryNames, OwnNamesAndTheMappersNamedDataIds) {
  DidMapper d;
  d.id = 0x25000000;
  d.server_enum_to_id = {{1, 0x22000003}, {3, 0x23000009}};       // 3 has no name: no tie
  d.server_enum_to_name = {{1, "SkillNames"}, {4, "Orphan"}};      // 4 has no id: no tie
  d.client_enum_to_id = {{1, 0x13000000}, {2, 0x23000005}, {5, 0}};  // id 0 names nothing
  d.client_enum_to_name = {{1, "World"}, {2, "ActionNames"}, {5, "Zero"}};
  Region region;
  region.id = 0x13000000;
  region.name = "Sample Isles";
  KeyMap keys;
  keys.id = 0x14000002;
  keys.name = "DefaultMap";
  MemorySource src;
  src.add("eor/portal", 0x25000000, packed(d))
      .add("eor/portal", 0x13000000, packed(region))
      .add("eor/portal", 0x14000002, packed(keys))
      .add("eor/portal", 0x14000003, Bytes{1, 2, 3})           // a key map that does not read
      .add("eor/portal", 0x06000001, Bytes(16, 0))             // textures name nothing
      .add("eor/cell", 0x25000001, packed(d));                 // a cell id: a landblock cell, no mapper
  const auto entries = src.list_entries();
  auto names = EntryNames::collect(src, keys_of(entries));
  ASSERT_TRUE(names) << names.error().to_string();
  using Row = std::tuple<std::string, std::uint32_t, std::string, std::uint32_t, std::string>;
  // The fourth column is the file that gave the name, which for a mapper's ties differs from the
  // id being named. Rows run by id, and a file's own name comes before the one a mapper gives it.
  EXPECT_EQ(rows(names->all()), (std::vector<Row>{
                                    {"eor/portal", 0x13000000, "Sample Isles", 0x13000000, "its name"},
                                    {"eor/portal", 0x13000000, "World", 0x25000000, "client enumeration 1"},
                                    {"eor/portal", 0x14000002, "DefaultMap", 0x14000002, "its name"},
                                    {"eor/portal", 0x22000003, "SkillNames", 0x25000000, "server enumeration 1"},
                                    {"eor/portal", 0x23000005, "ActionNames", 0x25000000, "client enumeration 2"},
                                }));
  ASSERT_NE(names->preferred("eor/portal", 0x13000000), nullptr);
  EXPECT_EQ(names->preferred("eor/portal", 0x13000000)->name, "Sample Isles");  // its own name first
  EXPECT_EQ(names->of("eor/portal", 0x13000000).size(), 2u);
  // The mapper ties number 3 to this id but holds no name for 3, so the id stays unnamed.
  EXPECT_EQ(names->preferred("eor/portal", 0x23000009), nullptr);
  // The id has names in the portal namespace only; a lookup must not cross over to another one.
  EXPECT_EQ(names->preferred("eor/cell", 0x13000000), nullptr);
  EXPECT_TRUE(names->stats().complete());
  // The key map that does not read is among the four. The texture and the cell entry are passed
  // over by their ids, without being read.
  EXPECT_EQ(names->stats().files_read, 4u);  // the mapper, the region, both key maps
}

TEST(ReverseReferences, TheWalksReferencesTurnedRound) {
  MemorySource src;
  src.add("eor/portal", 0x01000001, gfx_prefix(0x01000001, {0x08000001, 0x08000002}))
      .add("eor/portal", 0x01000002, gfx_prefix(0x01000002, {0x08000001, 0x08000001}))  // twice: listed once
      .add("eor/portal", 0x01000003, gfx_prefix(0x01000003, {0x01000001}))              // objects naming
      .add("eor/portal", 0x01000004, gfx_prefix(0x01000004, {0x01000003, 0x01000004}))  // each other, itself
      .add("eor/portal", 0x08000001, Bytes(8, 0))
      .add("mods/x", 0x01000009, gfx_prefix(0x01000009, {0x08000001}));  // within its own namespace
  const auto entries = src.list_entries();
  auto index = ReverseReferences::build(src, keys_of(entries));
  ASSERT_TRUE(index) << index.error().to_string();
  using Deps = std::vector<Dependency>;
  struct Case {
    std::string ns;
    std::uint32_t id;
    Deps from;
  };
  // A target need not exist in the source: 0x08000002 was never added, yet its referrer is found.
  // The object in mods/x names the same surface number as two portal objects, but appears only
  // under its own namespace. An id that nothing names, or an unknown namespace, gives an empty
  // list.
  for (const auto& c : {Case{"eor/portal", 0x08000001, Deps{{"eor/portal", 0x01000001}, {"eor/portal", 0x01000002}}},
                        Case{"eor/portal", 0x08000002, Deps{{"eor/portal", 0x01000001}}},
                        Case{"eor/portal", 0x01000001, Deps{{"eor/portal", 0x01000003}}},
                        Case{"eor/portal", 0x01000004, Deps{{"eor/portal", 0x01000004}}},
                        Case{"mods/x", 0x08000001, Deps{{"mods/x", 0x01000009}}},
                        Case{"eor/portal", 0x01000002, Deps{}}, Case{"no/such", 0x08000001, Deps{}}}) {
    EXPECT_EQ(index->referenced_by(c.ns, c.id), c.from) << c.ns << " " << std::hex << c.id;
  }
  EXPECT_TRUE(index->stats().complete());
  EXPECT_EQ(index->stats().files_read, 6u);  // all (surfaces may refer; this one does not read)
  // Two from the first object, one from the second after its repeat is dropped, one from the
  // third, two from the fourth and one from mods/x.
  EXPECT_EQ(index->stats().items, 7u);
  // Each forward reference has its way back.
  for (const auto& e : entries) {
    auto bytes = src.get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
    for (const auto& [ns, id] : direct_references(e.ns, e.metadata.file_id, *bytes)) {
      const auto back = index->referenced_by(ns, id);
      EXPECT_NE(std::find(back.begin(), back.end(), Dependency{e.ns, e.metadata.file_id}), back.end());
    }
  }
}

TEST(ReverseReferences, LimitsStopAtTheSameFilesWhateverTheWorkers) {
  // 2000 objects naming one surface each: at most 700 references kept stops after the first
  // 512 files (two whole chunks of 256), with one worker or eight.
  MemorySource src;
  // Each file is 13 bytes with one reference, and file k names surface k, so files, items and
  // bytes grow in step and the last file kept can be told from its surface.
  for (std::uint32_t k = 0; k < 2000; ++k) src.add("eor/portal", 0x01000000 + k, gfx_prefix(0x01000000 + k, {0x08000000 + k}));
  const auto entries = src.list_entries();
  struct Case {
    IndexLimits limits;
    std::uint64_t files;
    std::string says;
  };
  // A chunk that would pass a limit is left out whole. For items, 512 fit within 700 but 768 do
  // not. For files, 256 fit within 300 but 512 do not. For bytes, 768 files take 9984 of 13000,
  // while 1024 would take 13312.
  for (const auto& c : {Case{{.max_items = 700}, 512, "items kept after 512 of 2000 files"},
                        Case{{.max_files = 300}, 256, "files read after 256 of 2000 files"},
                        Case{{.max_bytes = 13 * 1000}, 768, "bytes read after 768 of 2000 files"},
                        Case{{}, 2000, ""}}) {
    std::vector<std::vector<Dependency>> seen;
    for (unsigned workers : {1u, 8u}) {
      auto limits = c.limits;
      // The worker count may change the speed but not the result, so both runs are held to the
      // same numbers.
      limits.workers = workers;
      auto index = ReverseReferences::build(src, keys_of(entries), limits);
      ASSERT_TRUE(index);
      EXPECT_EQ(index->stats().files_read, c.files) << c.says;
      EXPECT_EQ(index->stats().items, c.files);
      if (c.says.empty()) {
        EXPECT_TRUE(index->stats().complete()) << index->stats().stopped;
      } else {
        EXPECT_NE(index->stats().stopped.find(c.says), std::string::npos) << index->stats().stopped;
      }
      // Looks at both sides of the stop. After 512 files the surface of file 511 must lead back to
      // its object, and the surface of file 512 must lead nowhere.
      EXPECT_EQ(index->referenced_by("eor/portal", 0x08000000 + static_cast<std::uint32_t>(c.files) - 1),
                (std::vector<Dependency>{{"eor/portal", 0x01000000 + static_cast<std::uint32_t>(c.files) - 1}}));
      EXPECT_TRUE(index->referenced_by("eor/portal", 0x08000000 + static_cast<std::uint32_t>(c.files)).empty() ||
                  c.files == 2000);
      // A lower bound only: at least 12 bytes for each reference kept, so 6144 for 512 of them.
      EXPECT_GE(index->memory_bytes(), c.files * 12);
    }
  }
}
