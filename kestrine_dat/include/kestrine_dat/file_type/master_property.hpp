// Typed properties: the value types, the values (whose layout depends on their type, and for
// arrays and structures on the catalogue), the description of one property, and the master
// catalogue of every property's description.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

enum class BasePropertyType : std::uint32_t {
  Invalid = 0,
  Bool = 1,
  Integer = 2,
  LongInteger = 3,
  Float = 4,
  Vector = 5,
  Color = 6,
  String = 7,
  StringInfo = 8,
  Enum = 9,
  DataId = 10,
  Waveform = 11,
  InstanceId = 12,
  Position = 13,
  TimeStamp = 14,
  Bitfield32 = 15,
  Bitfield64 = 16,
  Array = 17,
  Struct = 18,
  StringToken = 19,
  PropertyName = 20,
  TriState = 21,
};
inline constexpr std::uint32_t BASE_PROPERTY_TYPE_COUNT = 22;
std::string_view to_string(BasePropertyType t);
// The type with this name ("Integer"), if there is one.
std::optional<BasePropertyType> base_property_type_from_name(std::string_view name);
bool from_string(std::string_view name, BasePropertyType& out);

struct BaseProperty;
struct MasterProperty;

// A property value under its property key, as arrays, structures and state descriptions store
// them: the key says the value's type through the catalogue.
struct KeyedProperty;

// The values, one record per type with a wire layout. Values are read by hand through the
// catalogue, so their failures carry no field contexts: a cut value is the plain end of data.
namespace base_property {
using Vec3 = std::array<float, 3>;
using Rgba = std::array<std::uint8_t, 4>;
using InfoBytes = std::array<std::uint8_t, 12>;
#define KESTRINE_PROPERTY_VALUE(Name, Type, Codec)                                              \
  struct Name {                                                                                 \
    Type value{};                                                                               \
    static constexpr std::string_view record_name = "BaseProperty::" #Name;                     \
    static constexpr bool field_contexts = false;                                               \
    static constexpr std::string_view variant_name = #Name;                                     \
    static constexpr auto fields() {                                                            \
      using namespace kestrine_common::bin;                                                     \
      return std::tuple{field<Codec>("value", &Name::value)};                                   \
    }                                                                                           \
    bool operator==(const Name&) const = default;                                               \
  };
KESTRINE_PROPERTY_VALUE(Bool, bool, kestrine_common::bin::Bool<std::uint8_t>)
KESTRINE_PROPERTY_VALUE(Integer, std::int32_t, Auto)
KESTRINE_PROPERTY_VALUE(Float, float, Auto)
KESTRINE_PROPERTY_VALUE(Vector, Vec3, Auto)
KESTRINE_PROPERTY_VALUE(Color, Rgba, Auto)
KESTRINE_PROPERTY_VALUE(Enum, std::uint32_t, Auto)
KESTRINE_PROPERTY_VALUE(DataId, std::uint32_t, Auto)
KESTRINE_PROPERTY_VALUE(InstanceId, std::uint32_t, Auto)
KESTRINE_PROPERTY_VALUE(Bitfield32, std::uint32_t, Auto)
KESTRINE_PROPERTY_VALUE(Bitfield64, std::uint64_t, Auto)
KESTRINE_PROPERTY_VALUE(StringInfo, InfoBytes, Auto)
#undef KESTRINE_PROPERTY_VALUE

struct Array {
  std::vector<KeyedProperty> elements;
  static constexpr std::string_view record_name = "BaseProperty::Array";
  static constexpr bool field_contexts = false;
  static constexpr std::string_view variant_name = "Array";
  static constexpr auto fields() { return std::tuple{kestrine_common::bin::field("elements", &Array::elements)}; }
  bool operator==(const Array&) const;
};
// Members under their member keys.
struct Struct {
  std::map<std::uint32_t, KeyedProperty> members;
  static constexpr std::string_view record_name = "BaseProperty::Struct";
  static constexpr bool field_contexts = false;
  static constexpr std::string_view variant_name = "Struct";
  static constexpr auto fields() { return std::tuple{kestrine_common::bin::field("members", &Struct::members)}; }
  bool operator==(const Struct&) const;
};
}  // namespace base_property

struct BaseProperty {
  std::variant<base_property::Bool, base_property::Integer, base_property::Float, base_property::Vector,
               base_property::Color, base_property::Enum, base_property::DataId, base_property::InstanceId,
               base_property::Bitfield32, base_property::Bitfield64, base_property::StringInfo,
               base_property::Array, base_property::Struct>
      value;

  // The type the value was read as.
  [[nodiscard]] BasePropertyType type() const;

  // Decodes one value of `type`. Arrays and structures need the catalogue for their elements'
  // types; a type without a wire layout is an error.
  static kestrine_common::bin::BinResult<BaseProperty> read_value_bytes(kestrine_common::bin::Reader& r,
                                                                       BasePropertyType type,
                                                                       const MasterProperty* master);
  // A u32 property key, then a value of the type the catalogue gives that key.
  static kestrine_common::bin::BinResult<BaseProperty> read_with_master(kestrine_common::bin::Reader& r,
                                                                       const MasterProperty& master);
  // Writes the value bytes (what read_value_bytes reads).
  kestrine_common::bin::BinResult<void> write_value_bytes(kestrine_common::bin::Writer& w) const;

  bool operator==(const BaseProperty&) const = default;
};

struct KeyedProperty {
  std::uint32_t key = 0;
  BaseProperty value;

  static constexpr std::string_view record_name = "KeyedProperty";
  // Read only through a catalogue (below); the field list is for printing.
  static constexpr bool hand_written = true;
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("key", &KeyedProperty::key), field("value", &KeyedProperty::value)};
  }
  // read_with_master, keeping the key.
  static kestrine_common::bin::BinResult<KeyedProperty> read(kestrine_common::bin::Reader& r,
                                                            const MasterProperty& master);
  kestrine_common::bin::BinResult<void> write(kestrine_common::bin::Writer& w) const;

  bool operator==(const KeyedProperty&) const = default;
};

// The description of one property.
struct BasePropertyDesc {
  std::uint32_t name = 0;  // the property's key
  BasePropertyType property_type = BasePropertyType::Invalid;
  std::array<std::uint32_t, 4> values{};  // kept as read
  std::optional<BaseProperty> default_value;
  std::optional<BaseProperty> second_value;
  std::optional<BaseProperty> third_value;
  std::uint32_t trailing_value = 0;               // kept as read
  std::array<std::uint8_t, 3> trailing_bytes{};  // kept as read
  std::array<bool, 6> flags{};
  std::array<bool, 2> more_flags{};
  std::map<std::uint32_t, std::uint32_t> available_properties;

  static constexpr std::string_view record_name = "BasePropertyDesc";
  // Failures are the bare reader errors, without contexts of the description's own.
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using D = BasePropertyDesc;
    return std::tuple{field("name", &D::name),
                      by_hand("property_type", &D::property_type, &read_type, &write_type),
                      field("values", &D::values),
                      by_hand("default_value", &D::default_value, &read_optional<&D::default_value>,
                              &write_optional<&D::default_value>),
                      by_hand("second_value", &D::second_value, &read_optional<&D::second_value>,
                              &write_optional<&D::second_value>),
                      by_hand("third_value", &D::third_value, &read_optional<&D::third_value>,
                              &write_optional<&D::third_value>),
                      field("trailing_value", &D::trailing_value),
                      field("trailing_bytes", &D::trailing_bytes),
                      field<Each<Bool<std::uint8_t>>>("flags", &D::flags),
                      skip("unused_byte", 1),
                      field<Each<Bool<std::uint8_t>>>("more_flags", &D::more_flags),
                      skip("unused_byte_2", 1),
                      field<Map<CountLe<std::uint8_t>>>("available_properties", &D::available_properties)};
  }
  // The type is checked as it is read (its message names the property); the optional values
  // take their layout from it, so no field form can say them.
  static kestrine_common::bin::BinResult<void> read_type(kestrine_common::bin::Reader& r, BasePropertyDesc& d);
  static kestrine_common::bin::BinResult<void> write_type(kestrine_common::bin::Writer& w,
                                                          const BasePropertyDesc& d);
  template <std::optional<BaseProperty> BasePropertyDesc::*M>
  static kestrine_common::bin::BinResult<void> read_optional(kestrine_common::bin::Reader& r, BasePropertyDesc& d);
  template <std::optional<BaseProperty> BasePropertyDesc::*M>
  static kestrine_common::bin::BinResult<void> write_optional(kestrine_common::bin::Writer& w,
                                                              const BasePropertyDesc& d);

  static kestrine_common::bin::BinResult<BasePropertyDesc> read_le(kestrine_common::bin::Reader& r);
};

// The catalogue: every property's description by key, and names by number. Stored as the id,
// then the names (compressed-u32 count of u32 number and byte-counted text), then the
// descriptions (compressed-u32 count of u32 key and description).
struct MasterProperty {
  FileId id = 0;
  std::map<std::uint32_t, std::string> names;
  std::map<std::uint32_t, BasePropertyDesc> properties;

  static constexpr std::string_view record_name = "MasterProperty";
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &MasterProperty::id),
                      field<CompressedCountMap<Auto, CompressedLengthString>>("names", &MasterProperty::names),
                      field<CompressedCountMap<>>("properties", &MasterProperty::properties)};
  }
  // A catalogue that knows only the type of each key.
  static MasterProperty from_types(const std::map<std::uint32_t, BasePropertyType>& types);
};

// The greatest element count an array value may have; larger counts mean the reader lost its
// place.
inline constexpr std::uint32_t BASE_PROPERTY_ARRAY_CAP = 65536;

}  // namespace kestrine_dat
