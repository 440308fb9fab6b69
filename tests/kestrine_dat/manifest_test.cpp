/*
 * Checks which entries a stripping manifest keeps. A manifest is a list of rules, each made of a
 * namespace, an optional id and an optional type, and an entry stays when a rule matches it. The
 * boot manifest is built from a spawn landblock and names single ids; the logic-only one goes by
 * type and names no namespace. The rule counts are pinned as well, so a neighbour that is lost or
 * wrapped round shows up even where no lookup asks for it.
 */
#include "kestrine_dat/manifest.hpp"

#include <gtest/gtest.h>

#include "kestrine_dat/resource.hpp"

#include "kestrine_dat/well_known_ids.hpp"

using namespace kestrine_dat;
using T = DatFileType;

TEST(Manifest, BootKeepsTablesAndTheSpawnNeighbourhood) {
  auto m = StripperManifest::boot(0xA9B4);
  // Five tables, then a landblock and its information for each block of the 3 by 3 square around
  // the spawn: 5 + 9 * 2 = 23.
  EXPECT_EQ(m.rules.size(), 23u);
  EXPECT_TRUE(m.should_keep_entry("eor/cell", 0xA9B4FFFF, T::Landblock));
  EXPECT_TRUE(m.should_keep_entry("eor/cell", 0xA9B4FFFE, T::LandblockInfo));
  EXPECT_TRUE(m.should_keep_entry("eor/cell", 0xA8B3FFFF, T::Landblock));
  EXPECT_TRUE(m.should_keep_entry("eor/portal", well_known_ids::CHAR_GEN, T::Table));
  EXPECT_TRUE(m.should_keep_entry("eor/portal", well_known_ids::SKILL_TABLE, T::Table));
  EXPECT_FALSE(m.should_keep_entry("eor/cell", 0x0000FFFF, T::Landblock));
  EXPECT_FALSE(m.should_keep_entry("eor/portal", 0x01000827, T::Model));
  EXPECT_FALSE(m.should_keep_entry("eor/portal", 0xA9B4FFFF, T::Model));  // rules name their namespace
  // The first rules are the five tables, in start-up order.
  EXPECT_EQ(m.rules[1], (ManifestRule{"eor/portal", well_known_ids::CHAT_POSE_TABLE, std::nullopt}));
  // The square is walked from x - 1, y - 1, so 0xA9B4 starts at 0xA8B3, and each block's FFFF id
  // comes before its FFFE id.
  EXPECT_EQ(m.rules[5], (ManifestRule{"eor/cell", 0xA8B3FFFF, std::nullopt}));
  EXPECT_EQ(m.rules[6], (ManifestRule{"eor/cell", 0xA8B3FFFE, std::nullopt}));
}

TEST(Manifest, BootDoesNotWrapAtTheWorldsEdge) {
  auto corner = StripperManifest::boot(0x0000);
  // A corner has 2 by 2 blocks, hence 4 * 2 = 8 rules; a spawn on one edge only, like 0x00B4, has
  // 2 by 3 and so 12.
  EXPECT_EQ(corner.rules.size(), 5u + 8);
  EXPECT_TRUE(corner.should_keep_entry("eor/cell", 0x0000FFFF, T::Landblock));
  EXPECT_TRUE(corner.should_keep_entry("eor/cell", 0x0101FFFF, T::Landblock));
  // With byte arithmetic, 0 - 1 would give 0xFF for both x and y and keep the opposite corner of
  // the world.
  EXPECT_FALSE(corner.should_keep_entry("eor/cell", 0xFFFFFFFF, T::Landblock));
  EXPECT_EQ(StripperManifest::boot(0x00B4).rules.size(), 5u + 12);
  EXPECT_EQ(StripperManifest::boot(0xFFFF).rules.size(), 5u + 8);
}

TEST(Manifest, LogicOnlyKeepsEssentialTypes) {
  auto m = StripperManifest::logic_only();
  EXPECT_EQ(m.rules.size(), 22u);
  EXPECT_TRUE(m.should_keep(T::Table));
  EXPECT_TRUE(m.should_keep(T::Model));
  EXPECT_TRUE(m.should_keep(T::Landblock));
  EXPECT_FALSE(m.should_keep(T::Iteration));
  // The id is one no table constant names: the type alone decides here.
  EXPECT_TRUE(m.should_keep_file(0x0E00ABCD, T::Table));
  EXPECT_TRUE(m.should_keep_file(0x0A000001, T::Audio));
  EXPECT_FALSE(m.should_keep_file(0x10000001, T::Clothing));
}

TEST(Manifest, HandBuiltRules) {
  const auto boot = StripperManifest::boot(0x8080);
  StripperManifest tables;
  // The first five boot rules are the tables alone, so what follows tests them without the
  // landblock rules.
  tables.rules.assign(boot.rules.begin(), boot.rules.begin() + 5);
  for (auto id : well_known_ids::BOOT_TABLES) EXPECT_TRUE(tables.should_keep_entry("eor/portal", id, T::Table));
  EXPECT_FALSE(tables.should_keep_entry("eor/portal", 0x01000001, T::Model));
  // The type matches, but a rule that names an id does not open the rest of that type.
  EXPECT_FALSE(tables.should_keep_entry("eor/portal", 0x0E000099, T::Table));
  EXPECT_FALSE(tables.should_keep_entry("eor/portal", 0x03000003, T::Animation));
  EXPECT_FALSE(tables.should_keep_entry("eor/portal", 0x09000001, T::MotionTable));
  EXPECT_FALSE(tables.should_keep_entry("eor/cell", 0x09000001, T::MotionTable));
  // Rules naming a namespace never count for the namespace-free questions.
  EXPECT_FALSE(tables.should_keep_file(well_known_ids::CHAR_GEN, T::Table));
  EXPECT_FALSE(tables.should_keep(T::Table));

  StripperManifest custom;
  // Without an id the rule takes any id of its type, though only inside its own namespace.
  custom.rules.push_back(ManifestRule{"derived/test", std::nullopt, T::Custom});
  EXPECT_TRUE(custom.should_keep_entry("derived/test", 0xDEADBEEF, T::Custom));
  EXPECT_FALSE(custom.should_keep_entry("eor/portal", 0xDEADBEEF, T::Custom));
}

TEST(WellKnownIds, FamiliesKeepTheirPrefixes) {
  namespace w = well_known_ids;
  // The top byte of an id marks its family, so a mistyped constant shows as a wrong prefix.
  for (auto id : {w::enum_mapper::PROPERTY_NAMES, w::enum_mapper::CHARACTER_TITLES, w::enum_mapper::SKILL_NAMES}) {
    EXPECT_EQ(id >> 24, 0x22u);
  }
  for (auto id : {w::enum_id_map::MASTER, w::enum_id_map::PROPERTIES}) EXPECT_EQ(id >> 24, 0x25u);
  for (auto id : {w::string_table::UI_MESSAGES, w::string_table::CHARACTER_TITLES, w::string_table::ACTION_NAMES,
                  w::string_table::KEY_NAMES}) {
    EXPECT_EQ(id >> 24, 0x23u);
  }
  EXPECT_EQ(w::string_table::LANGUAGE, 0x41000000u);
  // These have no common prefix to check, so they only have to be non-zero and differ pairwise.
  const std::vector<std::uint32_t> distinct = {w::character_title::TITLE_MAPPER, w::character_title::TITLE_STRINGS,
                                               w::keymap::DEFAULT, w::keymap::ALTERNATE, w::keymap::DEFAULT_ACTIONS};
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    EXPECT_NE(distinct[i], 0u);
    for (std::size_t j = i + 1; j < distinct.size(); ++j) EXPECT_NE(distinct[i], distinct[j]);
  }
}

// A spawn above 0xFFFF lies beyond the world's edge: its x is not cut to a byte, so it keeps the
// tables and only the landblocks that really neighbour it (none, or the edge column of 0x100).
TEST(StripperManifest, BootSpawnsAboveTheWorldDoNotWrap) {
  auto far = StripperManifest::boot(0x12345);
  // x is 0x123 here, whose neighbours 0x122 to 0x124 all lie past 0xFF, so no landblock rule is
  // added.
  EXPECT_EQ(far.rules.size(), 5u);
  auto edge = StripperManifest::boot(0x10080);  // x 0x100: only x 0xFF neighbours remain
  EXPECT_EQ(edge.rules.size(), 5u + 6u);
  // Cut to a byte, x 0x100 would become 0 and wrongly keep this block.
  EXPECT_FALSE(edge.should_keep_entry(std::string(EOR_CELL_NAMESPACE), 0x0080FFFF, DatFileType::Landblock));
  EXPECT_TRUE(edge.should_keep_entry(std::string(EOR_CELL_NAMESPACE), 0xFF80FFFF, DatFileType::Landblock));
}
