/*
 * Checks how a skill table is read from bytes laid out by hand, and that reading adds a fixed set
 * of retired skills that the data lacks. one_skill_table gives 100 bytes with a single skill, used
 * for the content test and for cuts at fixed offsets, so a change to its layout moves those
 * offsets.
 */
#include "kestrine_dat/file_type/skill_table.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "record_checks.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

namespace {
// One skill as laid out by hand: "Desc" and "Name" each a u16 length 4, four bytes, two padding.
kestrine_common::bin::Bytes one_skill_table() {
  ByteBuilder b;
  // The identifier, two half words and the key 1 of the single entry take 12 bytes.
  b.u32(0x0E000004).u16(1).u16(1).u32(1);
  // The description comes before the name. At 8 bytes each they start at offsets 12 and 20.
  for (const char* s : {"Desc", "Name"}) {
    b.u16(4);
    for (int i = 0; i < 4; ++i) b.u8(static_cast<std::uint8_t>(s[i]));
    b.u16(0);
  }
  b.u32(100).i32(8).i32(16).u32(1).u32(1).u32(1);
  // The six words of the formula start at offset 52. Of the three doubles after them, the last is
  // learn_mod.
  for (int i = 0; i < 6; ++i) b.u32(0);
  b.le(0.0).le(0.0).le(1.0);
  return b.bytes();
}
}  // namespace

TEST(SkillTable, FileSkillsKeepTheirRecordAndRetiredSkillsAreAdded) {
  auto t = bin::unpack<SkillTable>(one_skill_table());
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, SkillTable::FILE_ID);
  // Skill 1 is also one of the ten retired skills, so a total of ten means that the record from
  // the file is kept and not replaced or doubled.
  EXPECT_EQ(t->skill_base_hash.size(), 10u);  // skill 1 from the file and nine retired ones
  const auto& s1 = t->skill_base_hash.at(1);
  EXPECT_EQ(s1.name, "Name");
  EXPECT_EQ(s1.description, "Desc");
  EXPECT_EQ(s1.trained_cost, 8);
  EXPECT_EQ(s1.specialized_cost, 16);
  EXPECT_EQ(s1.learn_mod, 1.0);
  const auto& sword = t->skill_base_hash.at(11);
  EXPECT_EQ(sword.name, "Sword");
  EXPECT_EQ(sword.description, "Retired skill: Sword");
  EXPECT_EQ(sword.formula.z, 3u);
  EXPECT_EQ(sword.formula.x, 1u);
  EXPECT_EQ(sword.formula.attr1, 1u);
  EXPECT_EQ(sword.formula.attr2, 4u);
  EXPECT_EQ(sword.category, 1u);
  EXPECT_EQ(sword.chargen_use, 1u);
  EXPECT_EQ(sword.min_level, 1u);
}

TEST(SkillTable, EmptyTableHoldsExactlyTheRetiredSkills) {
  auto t = bin::unpack<SkillTable>(ByteBuilder().u32(0x0E000004).u16(0).u16(0).bytes());
  ASSERT_TRUE(t) << t.error().to_string();
  std::vector<std::uint32_t> ids;
  for (const auto& [id, s] : t->skill_base_hash) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 9, 10, 11, 12, 13}));
  EXPECT_EQ(t->skill_base_hash.at(12).name, "Thrown Weapon");
  EXPECT_EQ(t->skill_base_hash.at(12).formula.attr2, 0u);
  EXPECT_EQ(t->skill_base_hash.at(2).formula.z, 2u);
  EXPECT_EQ(t->skill_base_hash.at(4).formula.attr1, 3u);
}

TEST(SkillTable, ShortReadsAndSharedRecordChecks) {
  const auto bytes = one_skill_table();
  kestrine_test::expect_record_checks<SkillTable>(bytes);
  // At 14 and 22 the length of a text is whole but its characters are missing; 54 lies two bytes
  // into the first word of the formula.
  struct Case {
    std::size_t cut;
    const char* inner;
  } cases[] = {{14, "While parsing field 'description' in SkillBase"},
               {22, "While parsing field 'name' in SkillBase"},
               {54, "While parsing field 'w' in SkillFormula"},
               {bytes.size() - 1, "While parsing field 'learn_mod' in SkillBase"}};
  for (const auto& c : cases) {
    auto r = bin::unpack<SkillTable>(std::span(bytes.data(), c.cut));
    ASSERT_TRUE(kestrine_test::fails_saying(r, c.inner));
    const auto text = r.error().to_string();
    // Context is stacked: besides the inner field, the error names the table field that holds the
    // skill.
    EXPECT_NE(text.find("While parsing field 'skill_base_hash' in SkillTable"), std::string::npos) << text;
  }
}
