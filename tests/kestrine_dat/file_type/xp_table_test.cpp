/*
 * Checks XpTable, whose header holds an id and five counts ahead of six lists. The tests build a
 * header, append list elements in stored order, then unpack and compare lists, errors or repacked
 * bytes. A count is the highest index, so the number of elements is one more, and the level count
 * governs both the level list and the skill credit list.
 */
#include "kestrine_dat/file_type/xp_table.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

namespace {
// Arguments follow the stored order: attribute, vital, trained skill, specialized skill, then
// level. The id is written first, and the caller appends the elements.
ByteBuilder header(std::int32_t a, std::int32_t v, std::int32_t t, std::int32_t s, std::uint32_t level) {
  ByteBuilder b;
  b.u32(0x0E000018).i32(a).i32(v).i32(t).i32(s).u32(level);
  return b;
}
}  // namespace

TEST(XpTable, CountsAreHighestIndices) {
  // A count of 1 gives indices 0 and 1, so each list needs two elements.
  auto b = header(1, 1, 1, 1, 1);
  b.u32(0).u32(1000).u32(0).u32(500).u32(0).u32(2000).u32(0).u32(4000);
  // Level totals take 64 bits each, while the credits that follow take 32.
  b.le(std::uint64_t{0}).le(std::uint64_t{10000}).u32(10).u32(20);
  auto t = bin::unpack<XpTable>(b.bytes());
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, XpTable::FILE_ID);
  EXPECT_EQ(t->attribute_xp_list, (std::vector<std::uint32_t>{0, 1000}));
  EXPECT_EQ(t->vital_xp_list, (std::vector<std::uint32_t>{0, 500}));
  EXPECT_EQ(t->trained_skill_xp_list, (std::vector<std::uint32_t>{0, 2000}));
  EXPECT_EQ(t->specialized_skill_xp_list, (std::vector<std::uint32_t>{0, 4000}));
  EXPECT_EQ(t->character_level_xp_list, (std::vector<std::uint64_t>{0, 10000}));
  EXPECT_EQ(t->character_level_skill_credit_list, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(*bin::pack(*t), b.bytes());
  kestrine_test::expect_record_checks<XpTable>(b.bytes());
}

TEST(XpTable, NegativeCounts) {
  // -1 is no elements; -2 fails in the context of the list it governs; the level count wraps
  // in 32 bits, so its largest value is no elements.
  auto empty = header(-1, -1, -1, -1, 0xFFFFFFFF);
  auto t = bin::unpack<XpTable>(empty.bytes());
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_TRUE(t->attribute_xp_list.empty());
  EXPECT_TRUE(t->character_level_xp_list.empty());
  EXPECT_TRUE(t->character_level_skill_credit_list.empty());
  EXPECT_EQ(*bin::pack(*t), empty.bytes());

  struct Case {
    std::int32_t counts[4];
    const char* list;
  } cases[] = {{{-2, 0, 0, 0}, "attribute_xp_list"},
               {{-1, -7, 0, 0}, "vital_xp_list"},
               {{-1, -1, -2, 0}, "trained_skill_xp_list"},
               {{-1, -1, -1, INT32_MIN}, "specialized_skill_xp_list"}};
  for (const auto& c : cases) {
    auto b = header(c.counts[0], c.counts[1], c.counts[2], c.counts[3], 0);
    // These 64 zero bytes keep the input from ending early, so a failure comes from the count
    // itself.
    for (int i = 0; i < 16; ++i) b.u32(0);
    auto r = bin::unpack<XpTable>(b.bytes());
    ASSERT_FALSE(r) << c.list;
    EXPECT_EQ(r.error().kind(), bin::BinError::Kind::Assert);
    // The message reports the number of elements, not the stored count: -2 gives -1 and -7 gives
    // -6.
    std::int64_t bad = 0;
    for (auto n : c.counts) {
      if (n < -1) bad = static_cast<std::int64_t>(n) + 1;
    }
    EXPECT_EQ(r.error().message(), fmt::format("count {} out of range of usize", bad));
    ASSERT_FALSE(r.error().contexts().empty());
    EXPECT_EQ(r.error().contexts().back().field, c.list);
  }
}

TEST(XpTable, ShortReadsNameTheList) {
  // Counts of 0 still mean one element each, which uses up the words 1 to 4. The level count of 1
  // asks for two 64-bit values but only one follows.
  auto b = header(0, 0, 0, 0, 1);
  b.u32(1).u32(2).u32(3).u32(4).le(std::uint64_t{5});
  auto r = bin::unpack<XpTable>(b.bytes());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("While parsing field 'character_level_xp_list' in XpTable"), std::string::npos)
      << r.error().to_string();
}

TEST(XpTable, CreditsThatDisagreeWithTheLevelsAreRefused) {
  XpTable t;
  t.character_level_xp_list = {0, 100};
  // One credit against two levels cannot be expressed by the single stored count, so pack must
  // fail.
  t.character_level_skill_credit_list = {0};
  auto r = bin::pack(t);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("character_level_skill_credit_list"), std::string::npos);
}
