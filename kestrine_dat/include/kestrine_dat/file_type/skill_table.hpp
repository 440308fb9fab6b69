// The skill table (portal file 0x0E000004): every skill's texts, costs, category and the formula
// of its base value. Reading adds the retired weapon skills that newer tables no longer list.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_codecs.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// The base value of a skill from two attributes, stored as read.
struct SkillFormula {
  std::uint32_t w = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;  // divisor
  std::uint32_t attr1 = 0;
  std::uint32_t attr2 = 0;

  static constexpr std::string_view record_name = "SkillFormula";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("w", &SkillFormula::w), field("x", &SkillFormula::x),
                      field("y", &SkillFormula::y), field("z", &SkillFormula::z),
                      field("attr1", &SkillFormula::attr1), field("attr2", &SkillFormula::attr2)};
  }
};

struct SkillBase {
  std::string description;
  std::string name;
  FileId icon_id = 0;
  std::int32_t trained_cost = 0;
  std::int32_t specialized_cost = 0;
  std::uint32_t category = 0;
  std::uint32_t chargen_use = 0;
  std::uint32_t min_level = 0;
  SkillFormula formula;
  double upper_bound = 0;
  double lower_bound = 0;
  double learn_mod = 0;

  static constexpr std::string_view record_name = "SkillBase";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<PascalString16Aligned>("description", &SkillBase::description),
                      field<PascalString16Aligned>("name", &SkillBase::name),
                      field("icon_id", &SkillBase::icon_id),
                      field("trained_cost", &SkillBase::trained_cost),
                      field("specialized_cost", &SkillBase::specialized_cost),
                      field("category", &SkillBase::category),
                      field("chargen_use", &SkillBase::chargen_use),
                      field("min_level", &SkillBase::min_level),
                      field("formula", &SkillBase::formula),
                      field("upper_bound", &SkillBase::upper_bound),
                      field("lower_bound", &SkillBase::lower_bound),
                      field("learn_mod", &SkillBase::learn_mod)};
  }
};

// A retired weapon skill: its id, name, the two attributes of its formula and its divisor.
struct RetiredSkill {
  std::uint32_t id;
  std::string_view name;
  std::uint32_t attr1;
  std::uint32_t attr2;
  std::uint32_t divisor;
};
inline constexpr RetiredSkill RETIRED_SKILLS[] = {
    {1, "Axe", 1, 4, 3},      {2, "Bow", 4, 0, 2},           {3, "Crossbow", 4, 0, 2},
    {4, "Dagger", 3, 4, 3},   {5, "Mace", 1, 4, 3},          {9, "Spear", 1, 4, 3},
    {10, "Staff", 1, 4, 3},   {11, "Sword", 1, 4, 3},        {12, "Thrown Weapon", 4, 0, 2},
    {13, "Unarmed Combat", 1, 4, 3}};

// The record a retired skill gets when the table does not list it.
SkillBase retired_skill(const RetiredSkill& row);
// Adds every retired skill the map does not hold; skills the map holds stay as they are.
void add_retired_skills(std::map<std::uint32_t, SkillBase>& skills);

// The skill map: the rule tables' hash table, then the retired skills it lacks.
struct SkillHash {
  static kestrine_common::bin::BinResult<void> read(kestrine_common::bin::Reader& r,
                                                    std::map<std::uint32_t, SkillBase>& m);
  static kestrine_common::bin::BinResult<void> write(kestrine_common::bin::Writer& w,
                                                     const std::map<std::uint32_t, SkillBase>& m);
};

struct SkillTable {
  static constexpr std::uint32_t FILE_ID = well_known_ids::SKILL_TABLE;

  FileId id = 0;
  std::map<std::uint32_t, SkillBase> skill_base_hash;  // with the retired skills added

  static constexpr std::string_view record_name = "SkillTable";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &SkillTable::id), field<SkillHash>("skill_base_hash", &SkillTable::skill_base_hash)};
  }
};

}  // namespace kestrine_dat
