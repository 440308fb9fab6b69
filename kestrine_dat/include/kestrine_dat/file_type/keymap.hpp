// Key maps (portal ids 0x14xxxxxx): the default binding of keys and mouse buttons to actions,
// per input device.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

using Guid = std::array<std::uint8_t, 16>;

// Takes 17 bytes in the file, one for the type and 16 for the GUID. The field list has no
// alignment step, so nothing pads one entry from the next.
struct DeviceKeyMapEntry {
  std::uint8_t device_type = 0;  // 1 the keyboard, 2 the mouse
  Guid guid{};

  static constexpr std::string_view record_name = "DeviceKeyMapEntry";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("device_type", &DeviceKeyMapEntry::device_type), field("guid", &DeviceKeyMapEntry::guid)};
  }
};

// Used in two places, directly in KeyMap::meta_keys and inside each QualifiedControl, so a change
// to this 8-byte layout alters both.
struct ControlSpecification {
  std::uint32_t key = 0;
  std::uint32_t modifier = 0;

  static constexpr std::string_view record_name = "ControlSpecification";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("key", &ControlSpecification::key), field("modifier", &ControlSpecification::modifier)};
  }
};

struct QualifiedControl {
  ControlSpecification key;
  std::uint32_t activation = 0;
  std::uint32_t action_hash = 0;

  static constexpr std::string_view record_name = "QualifiedControl";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    // The nested control's two values come first, then these two, which makes 16 bytes per
    // mapping.
    return std::tuple{field("key", &QualifiedControl::key), field("activation", &QualifiedControl::activation),
                      field("action_hash", &QualifiedControl::action_hash)};
  }
};

struct CInputMap {
  std::uint32_t num_mappings = 0;
  std::vector<QualifiedControl> mappings;

  static constexpr std::string_view record_name = "CInputMap";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // The list takes its length from num_mappings, so the count has to stay ahead of it in the
    // tuple. A count of 3 is followed by three mappings, 48 bytes in all.
    return std::tuple{count_of("num_mappings", &CInputMap::num_mappings, &CInputMap::mappings),
                      list_by("mappings", &CInputMap::mappings, &CInputMap::num_mappings)};
  }
};

struct KeyMap {
  FileId id = 0;
  std::string name;
  Guid guid{};
  std::vector<DeviceKeyMapEntry> devices;
  std::vector<ControlSpecification> meta_keys;
  // One CInputMap per id, iterated in ascending id order whatever order the entries were inserted
  // in.
  std::map<std::uint32_t, CInputMap> input_maps;  // by input-map id

  static constexpr std::string_view record_name = "KeyMap";
  // Only the records a key map holds add contexts. A negative count is "negative count".
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using Count = CountLe<std::int32_t>;
    // The tuple's order is the file's order. The name varies in length, so the GUID and everything
    // after it have no fixed offset and can only be reached by reading the fields before them.
    return std::tuple{field("id", &KeyMap::id),
                      field<CompressedLengthString>("name", &KeyMap::name),
                      field("guid", &KeyMap::guid),
                      field<List<Count>>("devices", &KeyMap::devices),
                      field<List<Count>>("meta_keys", &KeyMap::meta_keys),
                      field<Map<Count>>("input_maps", &KeyMap::input_maps)};
  }
  // Little-endian only: a big-endian read is refused before any byte is read.
  static kestrine_common::bin::BinResult<KeyMap> read(kestrine_common::bin::Reader& r, std::endian endian);
  // Starts from raw bytes and takes no byte order, as little-endian is the only one read accepts.
  static kestrine_common::bin::BinResult<KeyMap> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
