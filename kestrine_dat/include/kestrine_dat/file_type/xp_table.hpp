// The experience table (portal file 0x0E000018): experience per rank of attributes, vitals,
// trained and specialised skills, and per character level with the skill credits it grants.
// Each count field stores the highest index of its list(s), one less than their length.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct XpTable {
  static constexpr std::uint32_t FILE_ID = well_known_ids::XP_TABLE;

  FileId id = 0;
  std::int32_t attribute_count = 0;
  std::int32_t vital_count = 0;
  std::int32_t trained_skill_count = 0;
  std::int32_t specialized_skill_count = 0;
  std::uint32_t level_count = 0;  // governs both character-level lists
  std::vector<std::uint32_t> attribute_xp_list;
  std::vector<std::uint32_t> vital_xp_list;
  std::vector<std::uint32_t> trained_skill_xp_list;
  std::vector<std::uint32_t> specialized_skill_xp_list;
  std::vector<std::uint64_t> character_level_xp_list;
  std::vector<std::uint32_t> character_level_skill_credit_list;

  static constexpr std::string_view record_name = "XpTable";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using P = HighestIndexInWidth;
    using T = XpTable;
    return std::tuple{
        field("id", &T::id),
        count_of<P>("attribute_count", &T::attribute_count, &T::attribute_xp_list),
        count_of<P>("vital_count", &T::vital_count, &T::vital_xp_list),
        count_of<P>("trained_skill_count", &T::trained_skill_count, &T::trained_skill_xp_list),
        count_of<P>("specialized_skill_count", &T::specialized_skill_count, &T::specialized_skill_xp_list),
        count_of<P>("level_count", &T::level_count, &T::character_level_xp_list),
        list_by<Auto, P>("attribute_xp_list", &T::attribute_xp_list, &T::attribute_count),
        list_by<Auto, P>("vital_xp_list", &T::vital_xp_list, &T::vital_count),
        list_by<Auto, P>("trained_skill_xp_list", &T::trained_skill_xp_list, &T::trained_skill_count),
        list_by<Auto, P>("specialized_skill_xp_list", &T::specialized_skill_xp_list, &T::specialized_skill_count),
        list_by<Auto, P>("character_level_xp_list", &T::character_level_xp_list, &T::level_count),
        // Its length is not written: one that disagrees with the level list is refused.
        list_sized_by<Auto, P>("character_level_skill_credit_list", &T::character_level_skill_credit_list,
                               "character levels", [](const XpTable& t) {
                                 return static_cast<std::uint32_t>(t.character_level_xp_list.size() - 1);
                               })};
  }
};

}  // namespace kestrine_dat
