// Combat maneuver tables (portal files 0x30xxxxxx): which attack motion a combat style uses for
// each attack height and type.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// 20 bytes.
struct CombatManeuver {
  std::uint32_t style = 0;  // combat style code
  std::uint32_t attack_height = 0;
  std::uint32_t attack_type = 0;
  std::uint32_t min_skill_level = 0;
  std::uint32_t motion = 0;  // motion command code

  static constexpr std::string_view record_name = "CombatManeuver";
  // The order of this tuple is the order in the file, so moving an entry changes the format even
  // if the members stay where they are. Five 32-bit values make up the 20 bytes.
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    using M = CombatManeuver;
    return std::tuple{field("style", &M::style), field("attack_height", &M::attack_height),
                      field("attack_type", &M::attack_type), field("min_skill_level", &M::min_skill_level),
                      field("motion", &M::motion)};
  }
};

struct CombatManeuverTable {
  FileId id = 0;
  // The count as read. The list takes its length from it on reading, while the writer stores
  // combat_maneuvers.size(), so an edit to the list need not update it.
  std::uint32_t num_combat_maneuvers = 0;
  std::vector<CombatManeuver> combat_maneuvers;

  static constexpr std::string_view record_name = "CombatManeuverTable";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using T = CombatManeuverTable;
    // The count must come before the list, which needs it to know where to stop: two maneuvers
    // give 4 + 4 + 2 * 20 = 48 bytes.
    return std::tuple{field("id", &T::id),
                      count_of("num_combat_maneuvers", &T::num_combat_maneuvers, &T::combat_maneuvers),
                      list_by("combat_maneuvers", &T::combat_maneuvers, &T::num_combat_maneuvers)};
  }
};

}  // namespace kestrine_dat
