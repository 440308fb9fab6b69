// Differences between two sources: added, removed and changed entries in order, a patch
// layered over a source, one namespace, and entries that cannot be read.
#include "kestrine_dat/containers/source_diff.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "memory_source.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::bytes_of;
using kestrine_test::MemorySource;

namespace {

// A source whose reads of some ids fail, though it lists them.
class Unreadable final : public ResourceSource {
 public:
  Unreadable(const ResourceSource& inner, std::set<std::uint32_t> failing) : inner_(inner), failing_(std::move(failing)) {}
  Result<Bytes> get_file_by_key(const ResourceKey& key) const override {
    // Only content reads fail. Metadata and listings still pass through, so a comparison finds the
    // id on both sides and meets the failure when it reads the bytes.
    if (failing_.contains(key.file_id)) return corruption(fmt::format("cannot read 0x{:08X}", key.file_id));
    return inner_.get_file_by_key(key);
  }
  std::optional<ResourceMetadata> get_metadata_by_key(const ResourceKey& key) const override {
    return inner_.get_metadata_by_key(key);
  }
  bool has_namespace(std::string_view ns) const override { return inner_.has_namespace(ns); }
  std::vector<ResourceEntry> list_entries() const override { return inner_.list_entries(); }

 private:
  // Held by reference, so the wrapped source must outlive this one.
  const ResourceSource& inner_;
  std::set<std::uint32_t> failing_;
};

std::vector<std::string> lines(const std::vector<EntryDifference>& diffs) {
  std::vector<std::string> out;
  for (const auto& d : diffs) {
    // The reason brings its own leading space, so an entry without one ends at the id: "removed
    // eor/portal 0x00000003" has no trailing blank.
    out.push_back(fmt::format("{} {} 0x{:08X}{}", to_string(d.change), d.ns, d.id, d.why.empty() ? "" : " " + d.why));
  }
  return out;
}

}  // namespace

TEST(SourceDiff, AddedRemovedAndChangedInOrder) {
  MemorySource a, b;
  a.add("eor/portal", 1, bytes_of("same")).add("eor/portal", 2, bytes_of("old")).add("eor/portal", 3, bytes_of("gone"));
  // Id 4 keeps its size, "abc" against "abd", so only the content can tell them apart. Id 5 keeps
  // its bytes and differs by the flag set in b. Id 1 and the eor/cell entry match and must yield
  // no line.
  a.add("eor/portal", 4, bytes_of("abc")).add("eor/portal", 5, bytes_of("x")).add("eor/cell", 9, bytes_of("cell"));
  b.add("eor/portal", 1, bytes_of("same")).add("eor/portal", 2, bytes_of("newer")).add("eor/portal", 4, bytes_of("abd"));
  b.add("eor/portal", 5, bytes_of("x"), true).add("eor/portal", 6, bytes_of("new")).add("eor/cell", 9, bytes_of("cell"));
  b.add("my/mod", 1, bytes_of("mod"));
  struct Case {
    std::string name;
    SourceDiffOptions options;
    std::vector<std::string> expected;
  };
  // The overlay case lacks just the "removed" line for id 3: an entry the patch does not hold
  // still comes from the source beneath it.
  const std::vector<Case> cases{
      {"whole",
       {},
       {"changed eor/portal 0x00000002 3 -> 5 bytes", "removed eor/portal 0x00000003",
        "changed eor/portal 0x00000004 bytes", "changed eor/portal 0x00000005 pruned flag",
        "added eor/portal 0x00000006", "added my/mod 0x00000001"}},
      {"overlay",
       {.only_namespace = std::nullopt, .overlay = true, .workers = 1, .on_compared = {}, .on_unreadable = {}},
       {"changed eor/portal 0x00000002 3 -> 5 bytes", "changed eor/portal 0x00000004 bytes",
        "changed eor/portal 0x00000005 pruned flag", "added eor/portal 0x00000006", "added my/mod 0x00000001"}},
      {"one namespace",
       {.only_namespace = "my/mod", .overlay = false, .workers = 1, .on_compared = {}, .on_unreadable = {}},
       {"added my/mod 0x00000001"}},
  };
  for (const auto& c : cases) {
    for (unsigned workers : {1u, 3u}) {
      SCOPED_TRACE(fmt::format("{}, {} workers", c.name, workers));
      auto options = c.options;
      // Replaces the count given in the table, so each case must yield the same lines in the same
      // order with one worker and with three.
      options.workers = workers;
      std::size_t compared = 0, total = 0;
      // The counters are plain variables without a lock, so this relies on calls that never
      // overlap, even with three workers. One call per compared entry makes both counts agree at
      // the end.
      options.on_compared = [&](std::size_t to_compare) {
        ++compared;
        total = to_compare;
      };
      auto r = diff_sources(a, b, options);
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(lines(*r), c.expected);
      EXPECT_EQ(compared, total);
    }
  }
  auto whole = diff_sources(a, b);
  ASSERT_TRUE(whole);
  // The first difference is id 2, "old" against "newer". The last is the added my/mod entry, which
  // has no side a.
  EXPECT_EQ(whole->front().a->size, 3u);
  EXPECT_EQ(whole->front().b->size, 5u);
  EXPECT_FALSE(whole->back().a);
  EXPECT_TRUE(diff_sources(a, a)->empty());
}

TEST(SourceDiff, TheFirstUnreadableEntryEndsTheComparison) {
  MemorySource a, b;
  // Both sides of a pair have equal length, "a1" against "b1", so sizes cannot settle it and the
  // contents must be read.
  for (std::uint32_t id = 1; id <= 200; ++id) {
    a.add("eor/portal", id, bytes_of(fmt::format("a{}", id)));
    b.add("eor/portal", id, bytes_of(fmt::format("b{}", id)));
  }
  // Two failing ids, 49 and 151 in decimal, both inside the range: with several workers the later
  // one may be reached first, yet the lower must be reported.
  const Unreadable failing(b, {0x31, 0x97});
  for (unsigned workers : {1u, 2u, 5u}) {
    SCOPED_TRACE(workers);
    std::vector<std::uint32_t> told;
    SourceDiffOptions options;
    options.workers = workers;
    options.on_unreadable = [&](std::string_view ns, std::uint32_t id) {
      EXPECT_EQ(ns, "eor/portal");
      told.push_back(id);
    };
    auto r = diff_sources(a, failing, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Corruption detected: cannot read 0x00000031");
    // Told exactly once, and never about 0x97, whatever the number of workers.
    EXPECT_EQ(told, std::vector<std::uint32_t>{0x31});
  }
}
