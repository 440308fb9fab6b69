// Enumeration mappers (portal ids 0x22xxxxxx): names of the values of one enumeration.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

struct EnumMapper {
  FileId id = 0;
  std::uint32_t base_id = 0;  // kept as read
  std::uint8_t map_tag = 0;   // kept as read
  std::map<std::uint32_t, std::string> id_to_name;

  static constexpr std::string_view record_name = "EnumMapper";
  // Failures are plain end of data, without contexts of the mapper's own.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &EnumMapper::id), field("base_id", &EnumMapper::base_id),
                      field("map_tag", &EnumMapper::map_tag),
                      field<CompressedCountMap<Auto, CompressedLengthString>>("id_to_name", &EnumMapper::id_to_name)};
  }
  static kestrine_common::bin::BinResult<EnumMapper> read_le(kestrine_common::bin::Reader& r);
};

}  // namespace kestrine_dat
