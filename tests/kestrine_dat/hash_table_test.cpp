/*
 * Small hash tables are read and written as raw bytes: a 16-bit entry count, a 16-bit bucket
 * count, then a 32-bit key and a value for each entry. Reads fill either a tree map or a flat map,
 * and both must agree when a key repeats. A map with more entries than the count field can hold
 * must be refused on writing.
 */
#include "kestrine_dat/hash_table.hpp"

#include <gtest/gtest.h>

#include <map>

#include "codec_checks.hpp"
#include "kestrine_common/flat_map.hpp"

namespace {

using kestrine_dat::HashTable;
using kestrine_test::b;
using kestrine_test::read_as;
using kestrine_test::write_as;

TEST(HashTable, BucketCountIgnoredRepeatedKeyKeepsTheLast) {
  auto m = read_as<HashTable<>, std::map<std::uint32_t, std::uint16_t>>(b({2, 0, 64, 0, 7, 0, 0, 0, 1, 0, 7, 0, 0, 0, 2, 0}));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::uint32_t, std::uint16_t>{{7, 2}}));
  // The writer stores the entry count as the bucket count.
  EXPECT_EQ(write_as<HashTable<>>(*m), b({1, 0, 1, 0, 7, 0, 0, 0, 2, 0}));
}

TEST(HashTable, FlatMapReadsAndWritesAsTheTreeDoes) {
  using Tree = std::map<std::uint32_t, std::uint16_t>;
  using Flat = kestrine_common::FlatMap<std::uint32_t, std::uint16_t>;
  // Key 7 comes before and after key 2, so the flat map has to order its keys and keep the later
  // value: 2 maps to 2 and 7 to 3.
  const auto table = b({3, 0, 64, 0, 7, 0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 7, 0, 0, 0, 3, 0});
  auto flat = read_as<HashTable<>, Flat>(table);
  ASSERT_TRUE(flat);
  EXPECT_EQ(write_as<HashTable<>>(*flat), write_as<HashTable<>>(*read_as<HashTable<>, Tree>(table)));
}

TEST(HashTable, MoreThanSixtyFiveThousandEntriesIsRefused) {
  std::map<std::uint32_t, std::uint8_t> big;
  // The bound is inclusive, which gives 65536 entries, one more than a 16-bit count can hold.
  for (std::uint32_t k = 0; k <= 0xFFFF; ++k) big.emplace(k, 0);
  kestrine_common::bin::Writer w;
  auto res = HashTable<>::write(w, big);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().to_string().find("more than 65535 entries in a hash table"), std::string::npos);
}

}  // namespace
