#include "kestrine_dat/kinds/kinds.hpp"

#include "kestrine_dat/resource.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace kestrine_dat;

// The table decides every id by itself: names are unique, a fixed id has one row, and a content
// type has at most one row that takes the ids no row claims by id.
TEST(ContentKinds, NoTwoKindsClaimTheSameId) {
  std::set<std::string_view> names;
  std::set<std::uint32_t> fixed;
  std::set<DatFileType> open_types;
  for (const auto& k : content_kinds()) {
    EXPECT_TRUE(names.insert(k.name).second) << k.name;
    for (auto id : k.ids) {
      EXPECT_TRUE(fixed.insert(id).second) << k.name << " claims a claimed id";
    }
    if (k.type && k.ids.empty()) {
      EXPECT_TRUE(open_types.insert(*k.type).second) << k.name;
    }
    EXPECT_EQ(find_content_kind(k.name), &k);
  }
  EXPECT_EQ(find_content_kind("no_such_kind"), nullptr);
}

TEST(ContentKinds, IdsFollowTheirContentType) {
  struct Case {
    std::string_view ns;
    std::uint32_t id;
    const char* kind;  // null: no kind parses it
  };
  const Case cases[] = {
      {EOR_PORTAL_NAMESPACE, 0x01000010, "gfx_obj"},
      {EOR_PORTAL_NAMESPACE, 0x02000001, "setup_model"},
      {EOR_PORTAL_NAMESPACE, 0x06000001, "texture"},
      {EOR_PORTAL_NAMESPACE, 0x40000001, "font"},
      {EOR_PORTAL_NAMESPACE, 0x7F000001, nullptr},
      {EOR_CELL_NAMESPACE, 0xA9B4FFFF, "landblock"},
      // every cell id that is neither a landblock nor its information is an interior cell
      {EOR_CELL_NAMESPACE, 0xA9B40100, "env_cell"},
      {EOR_CELL_NAMESPACE, 0xA9B40005, "env_cell"},
      {"mods/mine", 0x06000001, "texture"},
      // the rule tables of type Table by their fixed ids; other tables of the type have no kind
      {EOR_PORTAL_NAMESPACE, 0x0E00000E, "spell_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E00000F, "spell_components_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000004, "skill_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000018, "xp_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000002, "char_gen"},
      {EOR_PORTAL_NAMESPACE, 0x0E00001D, "contract_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000007, "chat_pose_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000003, nullptr},
      {EOR_PORTAL_NAMESPACE, 0x09000001, "motion_table"},
      {EOR_PORTAL_NAMESPACE, 0x30000000, "combat_maneuver_table"},
      {EOR_PORTAL_NAMESPACE, 0x10000001, "clothing"},
      // the language table is a string table under a content type of its own
      {EOR_PORTAL_NAMESPACE, 0x23000001, "string_table"},
      {EOR_PORTAL_NAMESPACE, 0x41000000, "string_table"},
      {EOR_PORTAL_NAMESPACE, 0x41000001, nullptr},
  };
  for (const auto& c : cases) {
    const auto* k = content_kind_for(c.ns, c.id);
    if (c.kind == nullptr) {
      EXPECT_EQ(k, nullptr) << c.id;
    } else {
      ASSERT_NE(k, nullptr) << c.id;
      EXPECT_EQ(k->name, c.kind) << c.id;
    }
  }
}

TEST(ContentKinds, OnlyWrittenKindsRepackAndPrune) {
  for (const auto& k : content_kinds()) {
    if (k.pruned) {
      EXPECT_NE(k.repack, nullptr) << k.name;
    }
  }
  ASSERT_NE(find_content_kind("motion_kinematics"), nullptr);
  EXPECT_NE(find_content_kind("motion_kinematics")->repack, nullptr);
  EXPECT_FALSE(find_content_kind("motion_kinematics")->type);
  for (auto name : {"gfx_obj", "setup_model", "env_cell"}) {
    ASSERT_NE(find_content_kind(name), nullptr);
    EXPECT_NE(find_content_kind(name)->repack, nullptr) << name;
    EXPECT_NE(find_content_kind(name)->pruned, nullptr) << name;
  }
}

TEST(ContentKinds, UsersNameAKindOrTheTypeOneKindParses) {
  struct Case {
    const char* name;
    const char* kind;  // null: no kind
  };
  const Case cases[] = {{"gfx_obj", "gfx_obj"}, {"GFX_OBJ", "gfx_obj"}, {"Model", "gfx_obj"},
                        {"texture", "texture"},  {"TEXTURE", "texture"}, {"Landblock", "landblock"},
                        {"EnvCell", "env_cell"}, {"Table", nullptr},     {"nonsense", nullptr}};
  for (const auto& c : cases) {
    const auto* k = find_content_kind_any(c.name);
    if (c.kind == nullptr) {
      EXPECT_EQ(k, nullptr) << c.name;
    } else {
      ASSERT_NE(k, nullptr) << c.name;
      EXPECT_EQ(k->name, c.kind) << c.name;
    }
  }
}
