/*
 * Reads the skill hash table and fills in retired skills that the data lacks, while writing emits
 * the map as it stands. A table that is read and written again therefore carries the added rows.
 */
#include "kestrine_dat/file_type/skill_table.hpp"

#include "kestrine_dat/hash_table.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

SkillBase retired_skill(const RetiredSkill& row) {
  SkillBase s;
  s.name = std::string(row.name);
  s.description = "Retired skill: " + s.name;
  s.formula = SkillFormula{0, 1, 0, row.divisor, row.attr1, row.attr2};
  s.category = 1;
  s.chargen_use = 1;
  s.min_level = 1;
  return s;
}

void add_retired_skills(std::map<std::uint32_t, SkillBase>& skills) {
  for (const auto& row : RETIRED_SKILLS) {
    // A skill already read from the data wins over the built-in row with the same id.
    if (!skills.contains(row.id)) skills.emplace(row.id, retired_skill(row));
  }
}

bin::BinResult<void> SkillHash::read(bin::Reader& r, std::map<std::uint32_t, SkillBase>& m) {
  auto res = HashTable<>::read(r, m);
  if (!res) return res;
  add_retired_skills(m);
  return {};
}

bin::BinResult<void> SkillHash::write(bin::Writer& w, const std::map<std::uint32_t, SkillBase>& m) {
  return HashTable<>::write(w, m);
}

}  // namespace kestrine_dat
