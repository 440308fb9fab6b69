/*
 * Checks how a 32-byte namespace label is validated, from text and from stored bytes, and how a
 * resolver picks one answer from layered sources. The lookup tests store different bytes under the
 * same id, in several sources or several namespaces, so the bytes that come back show which entry
 * answered.
 */
#include "kestrine_dat/resource.hpp"

#include <gtest/gtest.h>

#include <random>

#include "dat_fixtures.hpp"
#include "kestrine_dat/archive.hpp"
#include "memory_source.hpp"

using namespace kestrine_dat;
using kestrine_test::MemorySource;

namespace {
std::string reason(const Result<ResourceNamespace>& r) {
  return r ? std::string("ok") : std::string(r.error().get<DatError::InvalidNamespace>()->reason);
}
// Value initialisation zeroes the array first, so whatever follows the text is padding. The text
// must be at most 32 bytes long, as std::copy is given no limit for the destination.
std::array<std::uint8_t, 32> padded(std::string_view s) {
  std::array<std::uint8_t, 32> a{};
  std::copy(s.begin(), s.end(), a.begin());
  return a;
}
}  // namespace

TEST(ResourceNamespace, LabelValidation) {
  EXPECT_EQ(reason(ResourceNamespace::from_label("")), "namespace label cannot be empty");
  EXPECT_EQ(reason(ResourceNamespace::from_label(std::string(33, 'a'))),
            "namespace label '" + std::string(33, 'a') + "' exceeds 32 bytes");
  // The explicit lengths, 3 and 41, keep the NUL and what follows it; built from bare literals,
  // both strings would stop at the 'a'.
  EXPECT_EQ(reason(ResourceNamespace::from_label(std::string("a\0b", 3))),
            std::string("namespace label 'a\0b' contains a NUL byte", 41));
  auto full = ResourceNamespace::from_label(std::string(32, 'z'));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->as_str(), std::string(32, 'z'));
  EXPECT_EQ(ResourceNamespace::from_label(std::string(33, 'a')).error().to_string().rfind("Invalid namespace: ", 0), 0u);
}

TEST(ResourceNamespace, StoredBytesValidation) {
  auto trailing = padded("eor/portal");
  trailing[20] = 1;
  EXPECT_EQ(reason(ResourceNamespace::from_bytes(trailing)),
            "namespace bytes must be zero-padded without embedded trailing data");
  EXPECT_EQ(reason(ResourceNamespace::from_bytes(padded(""))), "namespace label cannot be empty");
  // The view made from this literal ends at its leading NUL, so the array starts all zero and the
  // next line sets its one nonzero byte. Text after a zero first byte is reported as bad padding,
  // not as an empty label.
  auto hole = padded("\0abc");
  hole[1] = 'a';
  EXPECT_EQ(reason(ResourceNamespace::from_bytes(hole)),
            "namespace bytes must be zero-padded without embedded trailing data");
  auto bad_utf8 = padded("ab\xff");
  EXPECT_EQ(reason(ResourceNamespace::from_bytes(bad_utf8)).rfind("namespace bytes are not valid UTF-8: ", 0), 0u);
  auto ok = ResourceNamespace::from_bytes(padded("eor/cell"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->as_str(), "eor/cell");
  EXPECT_EQ(ok->bytes(), padded("eor/cell"));
}

TEST(ResourceNamespace, OrdersByPaddedBytes) {
  auto cell = ResourceNamespace::from_label("eor/cell").value();
  auto portal = ResourceNamespace::from_label("eor/portal").value();
  EXPECT_LT(cell, portal);
  EXPECT_NE(cell.debug().find("ResourceNamespace"), std::string::npos);
}

TEST(LayeredResolver, PrefersCompleteEntriesWhereverTheyAre) {
  auto pruned_only = std::make_shared<MemorySource>();
  pruned_only->add("eor/portal", 0x2222, {1, 2, 3}, true);
  LayeredResourceResolver single({pruned_only});
  EXPECT_EQ(single.get_file_by_key({EOR_PORTAL_NAMESPACE, 0x2222}).value(), (Bytes{1, 2, 3}));
  EXPECT_TRUE(single.get_metadata_in_namespace(EOR_PORTAL_NAMESPACE, 0x2222)->is_pruned);

  auto complete = std::make_shared<MemorySource>();
  complete->add("eor/portal", 0x2222, {9, 9, 9, 9});
  auto second_pruned = std::make_shared<MemorySource>();
  second_pruned->add("eor/portal", 0x2222, {7}, true);
  // The complete entry comes last, behind two pruned ones, so going by position alone would return
  // {1, 2, 3}.
  LayeredResourceResolver layered({pruned_only, second_pruned, complete});
  EXPECT_EQ(layered.get_file_by_key({EOR_PORTAL_NAMESPACE, 0x2222}).value(), (Bytes{9, 9, 9, 9}));
  EXPECT_FALSE(layered.get_metadata_in_namespace(EOR_PORTAL_NAMESPACE, 0x2222)->is_pruned);
  // Without a complete entry the earliest pruned one wins.
  LayeredResourceResolver pruned_pair({pruned_only, second_pruned});
  EXPECT_EQ(pruned_pair.get_file_by_key({EOR_PORTAL_NAMESPACE, 0x2222}).value(), (Bytes{1, 2, 3}));
  // Three sources hold the id, yet it is listed once, with the metadata of the complete entry:
  // size 4, where the pruned ones have 3 and 1 bytes.
  auto listed = layered.list_entries();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].metadata.is_pruned);
  EXPECT_EQ(listed[0].metadata.size, 4u);
}

TEST(LayeredResolver, KeepsNamespacesApart) {
  auto s = std::make_shared<MemorySource>();
  s->add("eor/portal", 0x1234, {0xAA}).add("eor/cell", 0x1234, {0xBB}).add("derived/test", 0xDEAD, {0xCC});
  LayeredResourceResolver r({s});
  EXPECT_EQ(r.get_file_by_key({EOR_CELL_NAMESPACE, 0x1234}).value(), Bytes{0xBB});
  EXPECT_EQ(r.get_file_by_key({EOR_PORTAL_NAMESPACE, 0x1234}).value(), Bytes{0xAA});
  EXPECT_TRUE(r.has_namespace("derived/test"));
  EXPECT_FALSE(r.has_namespace("derived/other"));
  EXPECT_EQ(r.get_file_by_key({"derived/test", 0xDEAD}).value(), Bytes{0xCC});
  // An id no source holds gives an error that prints it as eight hex digits, while the metadata
  // query comes back empty.
  auto missing = r.get_file_by_key({EOR_PORTAL_NAMESPACE, 0x4321});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "File ID 00004321 not found in provider");
  EXPECT_FALSE(r.get_metadata_in_namespace(EOR_PORTAL_NAMESPACE, 0x4321));
}

// One resolver over a database and an archive, read from several threads at once: every
// lookup answers as it does alone (the thread-sanitizer build runs this too).
TEST(LayeredResolver, ManyThreadsShareOneResolver) {
  std::map<std::uint32_t, Bytes> dat_files;
  KsaWriter archive;
  auto content_of = [](std::uint32_t id) {
    // Length and bytes both depend on the id: 400 gives 450 bytes starting with 144, 401 gives 451
    // starting with 161. Content stored for the next id therefore never compares equal.
    Bytes b(50 + id % 700);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((id * 17 + i / 5) & 0xFF);
    return b;
  };
  for (std::uint32_t id = 1; id <= 600; ++id) dat_files[id] = content_of(id);
  // Files reach 650 bytes at id 600, more than two 256-byte blocks can hold.
  kestrine_test::DatFixture dat(dat_files, DatWriterOptions{.block_size = 256});
  auto db = DatDatabase::open_shared(dat.path).value();
  const std::string ns = db->namespaces().at(0);
  // The archive holds ids 400 to 999 of the same namespace with other bytes: the database,
  // first, answers the ids both hold.
  for (std::uint32_t id = 400; id < 1000; ++id) ASSERT_TRUE(archive.add(ns, id, 0, content_of(id + 1)));
  ASSERT_TRUE(archive.write(dat.dir / "t.ksa"));
  LayeredResourceResolver resolver({db, KsaReader::open_shared(dat.dir / "t.ksa").value()});
  const auto lookups = [&](unsigned t) {
    int failures = 0;
    std::mt19937 rng(t);
    for (int i = 0; i < 1500; ++i) {
      const std::uint32_t id = 1 + rng() % 999;
      auto got = resolver.get_file_by_key(ResourceKey{ns, id});
      // Up to 600 the database must answer, with content_of(id), even for 500, which the archive
      // holds too. Above 600 the archive alone has the id, stored with content_of(id + 1).
      if (!got || *got != content_of(id <= 600 ? id : id + 1)) ++failures;
    }
    // 600 database ids and 600 archive ids share the 201 from 400 to 600, which leaves 999
    // distinct entries.
    if (resolver.list_entries().size() != 999) ++failures;
    return failures;
  };
  EXPECT_EQ(kestrine_test::failures_across_threads(6, lookups), 0);
}
