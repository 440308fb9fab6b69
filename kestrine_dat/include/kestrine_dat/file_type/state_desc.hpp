// User-interface state descriptions: one state of an interface element, with its properties
// (read through the master property catalogue) and the media it plays.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_dat/file_type/action_map.hpp"
#include "kestrine_dat/file_type/master_property.hpp"
#include "kestrine_dat/file_type/media_desc.hpp"

namespace kestrine_dat {

struct StateDesc {
  std::uint32_t state_id = 0;
  bool pass_to_children = false;
  std::uint32_t flags = 0;  // kept as read
  // By table key: each value's own property key and the value.
  std::map<std::uint32_t, KeyedProperty> properties;
  std::vector<MediaDesc> media;  // in file order

  // The catalogue the properties are read through while read_le runs; not part of the record.
  // A state read without one (bin::read) reads only states without properties.
  const MasterProperty* master = nullptr;

  static constexpr std::string_view record_name = "StateDesc";
  // Failures of properties and media come back unchanged.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("state_id", &StateDesc::state_id),
                      field<Bool<std::uint8_t>>("pass_to_children", &StateDesc::pass_to_children),
                      field("flags", &StateDesc::flags),
                      by_hand("properties", &StateDesc::properties, &read_properties, &write_properties),
                      field<List<CountLe<std::uint8_t>>>("media", &StateDesc::media)};
  }
  // The values' layouts come from the catalogue, which no field form carries.
  static kestrine_common::bin::BinResult<void> read_properties(kestrine_common::bin::Reader& r, StateDesc& s);
  static kestrine_common::bin::BinResult<void> write_properties(kestrine_common::bin::Writer& w, const StateDesc& s);

  static kestrine_common::bin::BinResult<StateDesc> read_le(kestrine_common::bin::Reader& r,
                                                           const MasterProperty& master);
};

}  // namespace kestrine_dat
