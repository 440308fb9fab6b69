#include "kestrine_common/flat_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using kestrine_common::FlatMap;

namespace {

// The pairs a map iterates, in order.
template <class M>
std::vector<std::pair<int, std::string>> items(const M& m) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& [k, v] : m) out.emplace_back(k, v);
  return out;
}

}  // namespace

TEST(FlatMap, EveryInsertionOrderIteratesAsStdMapDoes) {
  // Ascending, descending, interleaved and repeated keys: the same pairs in the same order as
  // std::map, whichever way they were set.
  const std::vector<std::vector<int>> orders = {{1, 2, 3, 4}, {4, 3, 2, 1}, {3, 1, 4, 2}, {2, 2, 1, 2, 3, 1}, {}};
  for (const auto& order : orders) {
    FlatMap<int, std::string> flat;
    std::map<int, std::string> tree;
    FlatMap<int, std::string> flat_first;
    std::map<int, std::string> tree_first;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto v = std::to_string(i);
      flat.insert_or_assign(order[i], v);
      tree.insert_or_assign(order[i], v);
      flat_first.emplace(order[i], v);  // a held key keeps its first value
      tree_first.emplace(order[i], v);
    }
    EXPECT_EQ(items(flat), items(tree));
    EXPECT_EQ(items(flat_first), items(tree_first));
    EXPECT_EQ(flat.size(), tree.size());
  }
}

TEST(FlatMap, LookupsAndEdits) {
  FlatMap<int, std::string> m{{5, "five"}, {1, "one"}, {3, "three"}};
  EXPECT_EQ(m.begin()->first, 1);
  EXPECT_TRUE(m.contains(3));
  EXPECT_FALSE(m.contains(4));
  EXPECT_EQ(m.count(5), 1u);
  EXPECT_EQ(m.find(4), m.end());
  EXPECT_EQ(m.find(5)->second, "five");
  EXPECT_EQ(m.at(1), "one");
  EXPECT_THROW((void)m.at(2), std::out_of_range);

  m[2] = "two";    // inserted in its place
  m[3] += "!";     // a held key is edited in place
  EXPECT_EQ(items(m), (std::vector<std::pair<int, std::string>>{{1, "one"}, {2, "two"}, {3, "three!"}, {5, "five"}}));

  const auto [it, inserted] = m.try_emplace(2, "again");
  EXPECT_FALSE(inserted);
  EXPECT_EQ(it->second, "two");

  EXPECT_EQ(m.erase(4), 0u);
  EXPECT_EQ(m.erase(1), 1u);
  EXPECT_EQ(erase_if(m, [](const auto& kv) { return kv.first % 2 == 1; }), 2u);
  EXPECT_EQ(items(m), (std::vector<std::pair<int, std::string>>{{2, "two"}}));

  FlatMap<int, std::string> same;
  same[2] = "two";
  EXPECT_EQ(m, same);
  same[2] = "deux";
  EXPECT_NE(m, same);
  m.clear();
  EXPECT_TRUE(m.empty());
}
