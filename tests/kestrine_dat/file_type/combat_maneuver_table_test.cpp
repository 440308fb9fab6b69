/*
 * Reads one 20-byte maneuver alone, then the same bytes inside a table, so a failure in the first
 * half points at the entry and not at the list around it. The table is also packed again and cut
 * short at chosen offsets.
 */
#include "kestrine_dat/file_type/combat_maneuver_table.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "record_checks.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

TEST(CombatManeuverTable, Parses) {
  const auto m = ByteBuilder().u32(0x8000003C).u32(1).u32(8).u32(0).u32(0x10000068).bytes();
  auto one = bin::unpack<CombatManeuver>(m);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->style, 0x8000003Cu);
  EXPECT_EQ(one->attack_height, 1u);
  EXPECT_EQ(one->attack_type, 8u);
  EXPECT_EQ(one->min_skill_level, 0u);
  EXPECT_EQ(one->motion, 0x10000068u);
  const auto table = ByteBuilder().u32(0x30000000).u32(1).raw(m).bytes();
  // 4 bytes of id, 4 of count and one maneuver of five u32 values: 4 + 4 + 20 = 28.
  ASSERT_EQ(table.size(), 28u);
  auto t = bin::unpack<CombatManeuverTable>(table);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, 0x30000000u);
  ASSERT_EQ(t->combat_maneuvers.size(), 1u);
  EXPECT_EQ(t->combat_maneuvers[0].motion, 0x10000068u);
  EXPECT_EQ(*bin::pack(*t), table);
  kestrine_test::expect_record_checks<CombatManeuverTable>(table);
  struct Case {
    std::size_t cut;
    const char* inner;
  } cases[] = {{6, "While parsing field 'num_combat_maneuvers' in CombatManeuverTable"},
               {26, "While parsing field 'motion' in CombatManeuver"}};
  for (const auto& c : cases) {
    auto r = bin::unpack<CombatManeuverTable>(std::span(table.data(), c.cut));
    ASSERT_TRUE(kestrine_test::fails_saying(r, c.inner));
  }
}
