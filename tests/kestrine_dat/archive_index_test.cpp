// Lookups through the sparse index against the plain binary search over single records, on
// archives laid out by hand: namespaces of every size around the index's level boundaries,
// empty namespaces, and indexes whose records are out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive_fixtures.hpp"
#include "kestrine_dat/archive.hpp"

using namespace kestrine_dat;
using namespace kestrine_test;
namespace bin = kestrine_common::bin;

namespace {

struct RawSpan {
  std::string label;                // spans must come in byte order of their labels
  std::vector<std::uint32_t> ids;   // index order, as given (sorted or not)
};

template <class T>
void append_record(Bytes& out, const T& record) {
  auto raw = bin::pack(record);
  ASSERT_TRUE(raw);
  out.insert(out.end(), raw->begin(), raw->end());
}

// An archive whose records of a namespace store one byte each (the record's position, low
// byte), with the namespace metadata and index exactly as given.
Bytes raw_archive(const std::vector<RawSpan>& spans) {
  std::uint32_t total = 0;
  for (const auto& s : spans) total += static_cast<std::uint32_t>(s.ids.size());
  Bytes out(KsaHeader::SIZE);
  for (std::uint32_t i = 0; i < total; ++i) out.push_back(static_cast<std::uint8_t>(i));
  const std::uint64_t metadata_offset = out.size();
  bin::Writer count;
  count.u32(static_cast<std::uint32_t>(spans.size()));
  out.insert(out.end(), count.bytes().begin(), count.bytes().end());
  std::uint32_t start = 0;
  for (const auto& s : spans) {
    KsaNamespaceIndexEntry rec;
    rec.namespace_ = ResourceNamespace::from_label(s.label)->bytes();
    rec.start_index = start;
    rec.entry_count = static_cast<std::uint32_t>(s.ids.size());
    append_record(out, rec);
    start += rec.entry_count;
  }
  const std::uint64_t index_offset = out.size();
  std::uint32_t position = 0;
  for (const auto& s : spans) {
    for (std::uint32_t id : s.ids) {
      KsaEntry e;
      e.namespace_ = ResourceNamespace::from_label(s.label)->bytes();
      e.file_id = id;
      e.type_id = position;
      e.offset = KsaHeader::SIZE + position;
      e.size = 1;
      e.comp_size = 1;
      append_record(out, e);
      ++position;
    }
  }
  KsaHeader h;
  h.entry_count = total;
  h.index_offset = index_offset;
  h.metadata_size = static_cast<std::uint32_t>(index_offset - metadata_offset);
  auto raw = bin::pack(h);
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

std::vector<std::uint32_t> sorted_ids(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint32_t> ids;
  while (ids.size() < n) {
    for (std::size_t i = ids.size(); i < n; ++i) ids.push_back(rng() % 2 ? rng() : rng() % (4 * n + 1));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  return ids;
}

// Every id worth asking about: each present id, its neighbours, the ends of the id range.
std::vector<std::uint32_t> probes_for(const std::vector<RawSpan>& spans) {
  std::vector<std::uint32_t> out = {0, 1, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000000};
  for (const auto& s : spans) {
    for (std::uint32_t id : s.ids) {
      out.push_back(id);
      out.push_back(id - 1);
      out.push_back(id + 1);
    }
  }
  return out;
}

void expect_same(const Result<KsaEntry>& sparse, const Result<KsaEntry>& plain, std::string_view label,
                 std::uint32_t id) {
  ASSERT_EQ(sparse.has_value(), plain.has_value()) << label << " " << id;
  if (sparse) {
    EXPECT_EQ(*sparse, *plain) << label << " " << id;
  } else {
    EXPECT_EQ(sparse.error().to_string(), plain.error().to_string()) << label << " " << id;
  }
}

// Compares every probe in every namespace (and in one that is absent) through readers with
// the sparse index built lazily and at open against the plain search.
void compare_lookups(const std::vector<RawSpan>& spans) {
  const Bytes bytes = raw_archive(spans);
  auto plain = KsaReader::from_bytes(bytes, KsaReaderOptions{.sparse_index = false});
  auto lazy = KsaReader::from_bytes(bytes);
  auto eager = KsaReader::from_bytes(bytes, KsaReaderOptions{.build_index_at_open = true});
  ASSERT_TRUE(plain) << plain.error().to_string();
  ASSERT_TRUE(lazy && eager);
  std::vector<std::string> labels = {"absent/namespace"};
  for (const auto& s : spans) labels.push_back(s.label);
  const auto probes = probes_for(spans);
  for (const auto& label : labels) {
    for (std::uint32_t id : probes) {
      const auto expected = plain->find_entry_in_namespace(label, id);
      expect_same(lazy->find_entry_in_namespace(label, id), expected, label, id);
      expect_same(eager->find_entry_in_namespace(label, id), expected, label, id);
    }
  }
}

TEST(KsaSparseIndex, SameAnswersAsThePlainSearchOnSortedIndexes) {
  std::mt19937 rng(2024);
  // Sizes around the points where the index gains a level (multiples of 40 and powers of 2).
  const std::vector<std::size_t> sizes = {0,   1,   2,   3,   63,  64,   65,   79,   80,   81,   127,  128, 129,
                                          159, 160, 161, 255, 256, 257, 319, 320, 1000, 4095, 4096, 4097, 9000};
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    compare_lookups({{"a/empty", {}}, {"eor/cell", sorted_ids(rng, n)}, {"eor/portal", sorted_ids(rng, n / 3 + 1)},
                     {"zz/empty", {}}});
  }
  // Dense ids: every neighbour of a present id is another present id or the gap past the end.
  std::vector<std::uint32_t> dense(5000);
  for (std::uint32_t i = 0; i < dense.size(); ++i) dense[i] = i;
  compare_lookups({{"eor/portal", dense}});
}

// The reader does not check the order of the index: a search through the sparse index must
// take the same path, and so find or miss the same records, as the plain one.
TEST(KsaSparseIndex, SameAnswersAsThePlainSearchOnDisorderedIndexes) {
  std::mt19937 rng(77);
  for (std::size_t n : {5u, 130u, 700u, 3000u}) {
    SCOPED_TRACE(n);
    auto shuffled = sorted_ids(rng, n);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    auto swapped = sorted_ids(rng, n);
    for (int i = 0; i < 10; ++i) std::swap(swapped[rng() % n], swapped[rng() % n]);
    std::vector<std::uint32_t> repeated = sorted_ids(rng, n);
    for (int i = 0; i < 20; ++i) repeated[rng() % n] = repeated[rng() % n];
    compare_lookups({{"a/shuffled", shuffled}, {"b/swapped", swapped}, {"c/repeated", repeated}});
  }
}

TEST(KsaSparseIndex, WarmLookupsReadTheIndexOnceAndTheKeysStaySmall) {
  std::mt19937 rng(5);
  const auto ids = sorted_ids(rng, 100'000);
  const Bytes bytes = raw_archive({{"eor/portal", ids}});
  const std::size_t index_bytes = ids.size() * KsaEntry::SIZE;
  for (bool at_open : {false, true}) {
    auto r = KsaReader::from_bytes(bytes, KsaReaderOptions{.build_index_at_open = at_open});
    ASSERT_TRUE(r);
    EXPECT_GT(r->sparse_index_bytes(), 0u);
    EXPECT_LE(r->sparse_index_bytes() * 500, index_bytes);
    // A cold lookup reads its way down the unknown keys; once they are known, one read each.
    if (!at_open) {
      for (std::uint32_t id : ids) ASSERT_TRUE(r->find_entry_in_namespace("eor/portal", id));
    }
    std::uint32_t most_records = 0;
    for (std::size_t i = 0; i < ids.size(); i += 7) {
      for (std::uint32_t id : {ids[i], ids[i] + 1}) {
        KsaLookupStats stats;
        auto e = r->find_entry_in_namespace("eor/portal", id, stats);
        EXPECT_EQ(stats.index_reads, 1u) << id;
        most_records = std::max(most_records, stats.index_records_read);
        if (id == ids[i]) {
          ASSERT_TRUE(e);
          EXPECT_EQ(e->file_id, id);
        }
      }
    }
    EXPECT_LE(most_records, 80u);
  }
  auto plain = KsaReader::from_bytes(bytes, KsaReaderOptions{.sparse_index = false});
  EXPECT_EQ(plain->sparse_index_bytes(), 0u);
  KsaLookupStats stats;
  ASSERT_TRUE(plain->find_entry_in_namespace("eor/portal", ids.back(), stats));
  EXPECT_LE(stats.index_records_read, 17u);  // ceil(log2(100,000 + 1))
  EXPECT_EQ(stats.index_reads, stats.index_records_read);
}

// Threads filling the same keys at once all get the plain search's answers.
TEST(KsaSparseIndex, ThreadsFillingTheIndexTogetherAgree) {
  std::mt19937 rng(11);
  const std::vector<RawSpan> spans = {{"eor/cell", sorted_ids(rng, 20'000)}, {"eor/portal", sorted_ids(rng, 30'000)}};
  const Bytes bytes = raw_archive(spans);
  auto plain = KsaReader::from_bytes(bytes, KsaReaderOptions{.sparse_index = false});
  auto shared = KsaReader::from_bytes(bytes);
  ASSERT_TRUE(plain && shared);
  const auto lookups = [&](unsigned t) {
    int mismatches = 0;
    std::mt19937 local(t);
    for (int i = 0; i < 20'000; ++i) {
      const auto& s = spans[local() % 2];
      const std::uint32_t id = s.ids[local() % s.ids.size()] + local() % 2;
      auto a = shared->find_entry_in_namespace(s.label, id);
      auto b = plain->find_entry_in_namespace(s.label, id);
      if (a.has_value() != b.has_value() || (a && *a != *b)) ++mismatches;
    }
    return mismatches;
  };
  EXPECT_EQ(kestrine_test::failures_across_threads(6, lookups), 0);
}

}  // namespace
