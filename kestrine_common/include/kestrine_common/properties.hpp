// Typed properties of world objects.
//
// A property is a value of one of seven families (integers, 64-bit integers, booleans, floats,
// strings, data ids, instance ids) under a u32 property number. Each family knows a fixed set
// of numbers; a key type of the family can only be made from a known number (`from_repr`), so
// a `WorldObjectProperties` only ever holds known keys. Updates for numbers a family does not
// know are dropped. Strings, data ids and instance ids treat an empty text or a zero id as
// removal of the property.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kestrine_common::properties {

// An inclusive run of known property numbers.
struct KeyRange {
  std::uint32_t first;
  std::uint32_t last;
};

// A property number known to one family. `Family` supplies `name` (the prefix of every key's
// name) and `ranges` (the known numbers).
template <class Family>
class PropertyKey {
 public:
  // The key with this number, or nothing when the family does not know the number.
  static constexpr std::optional<PropertyKey> from_repr(std::uint32_t number) {
    for (const KeyRange& r : Family::ranges) {
      if (number >= r.first && number <= r.last) return PropertyKey(number);
    }
    return std::nullopt;
  }
  // The known numbers, ascending.
  static constexpr std::span<const KeyRange> known_ranges() { return Family::ranges; }

  [[nodiscard]] constexpr std::uint32_t repr() const { return number_; }

  friend constexpr bool operator==(PropertyKey, PropertyKey) = default;
  friend constexpr auto operator<=>(PropertyKey, PropertyKey) = default;

  // The key's name: the family's prefix and the number ("Int390", "DataId8044").
  friend std::string to_string(PropertyKey key) { return std::string(Family::name) + std::to_string(key.number_); }

 private:
  constexpr explicit PropertyKey(std::uint32_t number) : number_(number) {}
  std::uint32_t number_;
};

namespace families {
struct Int {
  static constexpr std::string_view name = "Int";
  static constexpr std::array ranges{KeyRange{1, 390},       KeyRange{8007, 8007}, KeyRange{8030, 8030},
                                     KeyRange{8041, 8043}, KeyRange{9008, 9015}};
};
struct Int64 {
  static constexpr std::string_view name = "Int64_";
  static constexpr std::array ranges{KeyRange{1, 8}};
};
struct Bool {
  static constexpr std::string_view name = "Bool";
  static constexpr std::array ranges{KeyRange{0, 130}, KeyRange{9001, 9010}};
};
struct Float {
  static constexpr std::string_view name = "Float";
  static constexpr std::array ranges{KeyRange{0, 171}, KeyRange{8004, 8004}, KeyRange{8010, 8018}};
};
struct String {
  static constexpr std::string_view name = "String";
  static constexpr std::array ranges{KeyRange{1, 52}, KeyRange{8006, 8006}, KeyRange{8031, 8032},
                                     KeyRange{9001, 9007}};
};
struct DataId {
  static constexpr std::string_view name = "DataId";
  static constexpr std::array ranges{KeyRange{1, 61},       KeyRange{8001, 8003}, KeyRange{8005, 8005},
                                     KeyRange{8009, 8009}, KeyRange{8019, 8030}, KeyRange{8044, 8044}};
};
struct InstanceId {
  static constexpr std::string_view name = "InstanceId";
  static constexpr std::array ranges{KeyRange{1, 45}, KeyRange{8000, 8000}, KeyRange{8008, 8008}};
};
}  // namespace families

using PropertyInt = PropertyKey<families::Int>;
using PropertyInt64 = PropertyKey<families::Int64>;
using PropertyBool = PropertyKey<families::Bool>;
using PropertyFloat = PropertyKey<families::Float>;
using PropertyString = PropertyKey<families::String>;
using PropertyDataId = PropertyKey<families::DataId>;
using PropertyInstanceId = PropertyKey<families::InstanceId>;

// The variants of `PropertyUpdate`: a known key with its value, or a raw number with its value.
namespace update {
struct Int {
  PropertyInt key;
  std::int32_t value;
};
struct Int64 {
  PropertyInt64 key;
  std::int64_t value;
};
struct Bool {
  PropertyBool key;
  bool value;
};
struct Float {
  PropertyFloat key;
  double value;
};
struct String {
  PropertyString key;
  std::string value;
};
struct DataId {
  PropertyDataId key;
  std::uint32_t value;
};
struct InstanceId {
  PropertyInstanceId key;
  std::uint32_t value;
};
struct UnknownInt {
  std::uint32_t key;
  std::int32_t value;
};
struct UnknownInt64 {
  std::uint32_t key;
  std::int64_t value;
};
struct UnknownBool {
  std::uint32_t key;
  bool value;
};
struct UnknownFloat {
  std::uint32_t key;
  double value;
};
struct UnknownString {
  std::uint32_t key;
  std::string value;
};
struct UnknownDataId {
  std::uint32_t key;
  std::uint32_t value;
};
struct UnknownInstanceId {
  std::uint32_t key;
  std::uint32_t value;
};
}  // namespace update

using PropertyUpdate =
    std::variant<update::Int, update::Int64, update::Bool, update::Float, update::String, update::DataId,
                 update::InstanceId, update::UnknownInt, update::UnknownInt64, update::UnknownBool,
                 update::UnknownFloat, update::UnknownString, update::UnknownDataId, update::UnknownInstanceId>;

// The properties of one world object, each family in ascending key order.
struct WorldObjectProperties {
  std::map<PropertyInt, std::int32_t> ints;
  std::map<PropertyInt64, std::int64_t> int64s;
  std::map<PropertyBool, bool> bools;
  std::map<PropertyFloat, double> floats;
  std::map<PropertyString, std::string> strings;
  std::map<PropertyDataId, std::uint32_t> data_ids;
  std::map<PropertyInstanceId, std::uint32_t> instance_ids;

  // Ints, 64-bit ints, bools and floats are set, replacing an earlier value. A string is set
  // when it is not empty and removed when it is; a data or instance id is set when it is not
  // zero and removed when it is. A raw number is applied as its family's key when the family
  // knows it, and dropped otherwise. Never fails.
  void apply(PropertyUpdate update);

  // Apply a value read under a raw number: the known variant when the family knows the number,
  // the raw variant (which is then dropped) otherwise.
  void apply_raw_int(std::uint32_t number, std::int32_t value);
  void apply_raw_int64(std::uint32_t number, std::int64_t value);
  void apply_raw_bool(std::uint32_t number, bool value);
  void apply_raw_float(std::uint32_t number, double value);
  void apply_raw_string(std::uint32_t number, std::string value);
  void apply_raw_did(std::uint32_t number, std::uint32_t value);
  void apply_raw_iid(std::uint32_t number, std::uint32_t value);

  [[nodiscard]] bool empty() const;
  bool operator==(const WorldObjectProperties&) const = default;
};

}  // namespace kestrine_common::properties
