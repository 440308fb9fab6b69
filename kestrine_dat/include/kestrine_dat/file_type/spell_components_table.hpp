// The spell components table (portal file 0x0E00000F): every reagent a spell's descrambled
// component list names, with its casting gesture, time and spoken text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/hash_table.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// Describes the table of spell components as data layouts: each fields() tuple lists a record's
// members in the order they are stored, and the kestrine_common::bin helpers work from that list.
// SpellComponentsTable holds the file id and then a hash table whose values are SpellComponent
// records. The tuple order is therefore the file format, while the order of the member
// declarations is not.
struct SpellComponent {
  std::string name;
  std::uint32_t category = 0;
  FileId icon_did = 0;
  std::uint32_t ty = 0;
  std::uint32_t gesture = 0;
  float time = 0;
  std::string text;  // spoken when the component is used
  float cdm = 0;

  static constexpr std::string_view record_name = "SpellComponent";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // The two strings vary in length, so each is followed by align4() to bring the next 32-bit
    // value back to a 4-byte boundary. Dropping or moving either one shifts every later field, and
    // with it every later component.
    return std::tuple{field<NibbleSwappedString>("name", &SpellComponent::name),
                      align4(),
                      field("category", &SpellComponent::category),
                      field("icon_did", &SpellComponent::icon_did),
                      field("ty", &SpellComponent::ty),
                      field("gesture", &SpellComponent::gesture),
                      field("time", &SpellComponent::time),
                      field<NibbleSwappedString>("text", &SpellComponent::text),
                      align4(),
                      field("cdm", &SpellComponent::cdm)};
  }
};

struct SpellComponentsTable {
  static constexpr std::uint32_t FILE_ID = well_known_ids::SPELL_COMPONENTS_TABLE;

  FileId id = 0;
  std::map<std::uint32_t, SpellComponent> components;

  static constexpr std::string_view record_name = "SpellComponentsTable";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // The id comes first and the hash table directly after it, with no padding declared between
    // them.
    return std::tuple{field("id", &SpellComponentsTable::id),
                      field<HashTable<>>("components", &SpellComponentsTable::components)};
  }
};

}  // namespace kestrine_dat
