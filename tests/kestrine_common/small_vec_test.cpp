#include "kestrine_common/small_vec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrine_common/shape_traits.hpp"

using kestrine_common::SmallVec;

namespace {

using Small = SmallVec<std::int16_t, 4>;

// A plain record with default member values, as the mesh records hold.
struct Pair {
  float u = 1.5f;
  float v = -2.0f;
  friend bool operator==(const Pair&, const Pair&) = default;
};

Small counting(int n, int from = 0) {
  Small s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<std::int16_t>(from + i));
  return s;
}

std::vector<std::int16_t> as_vector(const Small& s) { return {s.begin(), s.end()}; }

}  // namespace

static_assert(kestrine_common::is_vector<SmallVec<Pair, 2>>::value, "printers treat it as a list");
static_assert(sizeof(SmallVec<std::int16_t, 8>) == sizeof(std::vector<std::int16_t>),
              "inline elements share their bytes with the heap pointer");

TEST(SmallVec, ElementsStayInlineUpToTheInlineCapacityThenMoveToTheHeap) {
  // Each length is built one push at a time; every prefix keeps its elements in order across
  // the move to the heap.
  for (int n : {0, 1, 3, 4, 5, 8, 9, 100}) {
    const Small s = counting(n);
    std::vector<std::int16_t> expect;
    for (int i = 0; i < n; ++i) expect.push_back(static_cast<std::int16_t>(i));
    EXPECT_EQ(as_vector(s), expect) << n;
    EXPECT_EQ(s.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(s.empty(), n == 0);
    EXPECT_EQ(s.on_heap(), n > 4) << n;
    EXPECT_GE(s.capacity(), s.size());
    EXPECT_EQ(s.end() - s.begin(), n);
    if (n > 0) {
      EXPECT_EQ(s.front(), 0);
      EXPECT_EQ(s.back(), n - 1);
      EXPECT_EQ(s.data(), &s[0]);
    }
  }
}

TEST(SmallVec, CopiesAndMovesInEveryStorageCombination) {
  // Source and target each inline (2 elements), full inline (4) or on the heap (7).
  for (int from : {0, 2, 4, 7}) {
    for (int onto : {0, 2, 4, 7}) {
      SCOPED_TRACE(std::to_string(from) + " onto " + std::to_string(onto));
      const Small source = counting(from, 10);
      const auto expect = as_vector(source);

      Small copy(source);
      EXPECT_EQ(copy, source);
      if (!copy.empty()) copy[0] = -1;  // a copy owns its elements
      EXPECT_EQ(as_vector(source), expect);

      Small assigned = counting(onto, 50);
      assigned = source;
      EXPECT_EQ(as_vector(assigned), expect);

      Small moved_from = source;
      Small moved(std::move(moved_from));
      EXPECT_EQ(as_vector(moved), expect);
      EXPECT_TRUE(moved_from.empty());  // NOLINT: the moved-from state is part of the contract
      EXPECT_FALSE(moved_from.on_heap());
      moved_from.push_back(3);  // and usable again
      EXPECT_EQ(as_vector(moved_from), std::vector<std::int16_t>{3});

      Small move_source = source;
      Small move_target = counting(onto, 50);
      move_target = std::move(move_source);
      EXPECT_EQ(as_vector(move_target), expect);
      EXPECT_TRUE(move_source.empty());  // NOLINT
    }
  }
  Small self = counting(6);
  const Small& alias = self;
  self = alias;
  EXPECT_EQ(self, counting(6));
  Small& moved_alias = self;  // through a reference, as a self-move happens in real code
  self = std::move(moved_alias);  // self-move keeps the elements
  EXPECT_EQ(self, counting(6));
}

TEST(SmallVec, EqualityComparesElementsNotStorage) {
  Small grown = counting(9);
  grown.resize(3);  // still on the heap, three elements
  ASSERT_TRUE(grown.on_heap());
  EXPECT_EQ(grown, counting(3));
  EXPECT_NE(grown, counting(2));
  EXPECT_NE(grown, counting(4));
  EXPECT_NE(grown, counting(3, 1));
  EXPECT_EQ(Small{}, counting(0));
  EXPECT_LT(counting(2), counting(3));
  EXPECT_LT(counting(3), counting(2, 1));
}

TEST(SmallVec, EditsMatchStdVector) {
  // The same random edits on a SmallVec and a std::vector leave the same elements each step,
  // across many moves between inline and heap storage.
  std::mt19937 rng(7);
  Small s;
  std::vector<std::int16_t> v;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 4000; ++step) {
    const auto value = static_cast<std::int16_t>(pick(1000));
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: s.push_back(value); v.push_back(value); break;
      case 3:
        if (!v.empty()) { s.pop_back(); v.pop_back(); }
        break;
      case 4: {
        const auto n = static_cast<std::size_t>(pick(12));
        s.resize(n, value);
        v.resize(n, value);
        break;
      }
      case 5: {
        const auto at = static_cast<std::ptrdiff_t>(pick(static_cast<int>(v.size()) + 1));
        s.insert(s.begin() + at, value);
        v.insert(v.begin() + at, value);
        break;
      }
      case 6:
        if (!v.empty()) {
          const auto at = static_cast<std::ptrdiff_t>(pick(static_cast<int>(v.size())));
          s.erase(s.begin() + at);
          v.erase(v.begin() + at);
        }
        break;
      case 7: {
        const auto n = static_cast<std::size_t>(pick(9));
        s.assign(n, value);
        v.assign(n, value);
        break;
      }
      case 8: s.clear(); v.clear(); break;
      default:
        if (!v.empty()) {  // an element of its own, pushed when that may move the elements
          const auto at = static_cast<std::size_t>(pick(static_cast<int>(v.size())));
          s.push_back(s[at]);
          v.push_back(v[at]);
        }
        break;
    }
    ASSERT_EQ(as_vector(s), v) << "step " << step;
  }
}

TEST(SmallVec, GrowingKeepsElementsThatReferToThemselves) {
  // Pushing, inserting or resizing with one of the vector's own elements while full: the value
  // is taken before the elements move.
  Small full = counting(4, 20);
  full.push_back(full[1]);
  EXPECT_EQ(as_vector(full), (std::vector<std::int16_t>{20, 21, 22, 23, 21}));
  Small ins = counting(4, 20);
  ins.insert(ins.begin(), ins[3]);
  EXPECT_EQ(as_vector(ins), (std::vector<std::int16_t>{23, 20, 21, 22, 23}));
  Small res = counting(4, 20);
  res.resize(6, res[0]);
  EXPECT_EQ(as_vector(res), (std::vector<std::int16_t>{20, 21, 22, 23, 20, 20}));
  Small emplaced = counting(8);  // on the heap and full
  ASSERT_EQ(emplaced.size(), emplaced.capacity());
  emplaced.emplace_back(emplaced.back());
  EXPECT_EQ(emplaced.back(), 7);
}

TEST(SmallVec, BuildsFromListsRangesAndVectorsAndValueInitialisesRecords) {
  const SmallVec<Pair, 2> pairs{{1, 2}, {3, 4}, {5, 6}};
  EXPECT_TRUE(pairs.on_heap());
  EXPECT_EQ(pairs[2], (Pair{5, 6}));
  SmallVec<Pair, 2> sized(3);
  for (const auto& p : sized) EXPECT_EQ(p, Pair{});  // the record's own default values
  sized.resize(1);
  sized.emplace_back(7.0f, 8.0f);
  EXPECT_EQ(sized[1], (Pair{7, 8}));

  const std::vector<std::int16_t> from{1, 2, 3, 4, 5};
  Small s = from;  // a member that used to be a std::vector is still assigned one
  EXPECT_EQ(as_vector(s), from);
  s = {9};
  EXPECT_EQ(as_vector(s), std::vector<std::int16_t>{9});
  const Small ranged(from.begin() + 1, from.end() - 1);
  EXPECT_EQ(as_vector(ranged), (std::vector<std::int16_t>{2, 3, 4}));
  EXPECT_EQ(std::vector<std::int16_t>(ranged.rbegin(), ranged.rend()), (std::vector<std::int16_t>{4, 3, 2}));
  EXPECT_EQ(ranged.at(2), 4);
  EXPECT_THROW((void)ranged.at(3), std::out_of_range);
  Small reserved;
  reserved.reserve(3);  // within the inline capacity: nothing to allocate
  EXPECT_FALSE(reserved.on_heap());
  reserved.reserve(40);
  EXPECT_TRUE(reserved.on_heap());
  EXPECT_GE(reserved.capacity(), 40u);
  EXPECT_TRUE(reserved.empty());
}
