// Action maps (portal ids 0x26xxxxxx): the actions grouped by input map, and the input maps
// that conflict with each other.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// A table of at most 255 entries: one byte read and ignored, then a u8 count.
using ByteCountedTable = kestrine_common::bin::CountAfter<1, kestrine_common::bin::CountLe<std::uint8_t>>;

// One action's entry: 29 bytes, a flag byte and seven u32 values, kept as read.
struct ActionMapValue {
  std::uint8_t flags = 0;
  std::array<std::uint32_t, 7> values{};

  static constexpr std::string_view record_name = "ActionMapValue";
  // Part of the hand-written action map: a short read is the plain end of data.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("flags", &ActionMapValue::flags), field("values", &ActionMapValue::values)};
  }
};

struct ConflictingMap {
  std::uint32_t value = 0;
  std::vector<std::uint32_t> map_ids;

  static constexpr std::string_view record_name = "ConflictingMap";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("value", &ConflictingMap::value),
                      field<List<CountLe<std::int32_t>>>("map_ids", &ConflictingMap::map_ids)};
  }
};

struct ActionMap {
  FileId id = 0;
  // Per input map: the actions by action key.
  std::map<std::uint32_t, std::map<std::uint32_t, ActionMapValue>> input_maps;
  FileId string_table_id = 0;  // the string table naming the actions (0x23xxxxxx)
  std::map<std::uint32_t, ConflictingMap> conflicting_maps;

  static constexpr std::string_view record_name = "ActionMap";
  // Failures are the bare reader errors, without contexts.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using Actions = Map<ByteCountedTable>;
    return std::tuple{field("id", &ActionMap::id),
                      field<Map<ByteCountedTable, Auto, Actions>>("input_maps", &ActionMap::input_maps),
                      field("string_table_id", &ActionMap::string_table_id),
                      field<Map<ByteCountedTable>>("conflicting_maps", &ActionMap::conflicting_maps)};
  }
  static kestrine_common::bin::BinResult<ActionMap> read_le(kestrine_common::bin::Reader& r);
};

}  // namespace kestrine_dat
