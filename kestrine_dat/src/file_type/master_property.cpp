/*
 * Reads and writes typed property values and the descriptors that give each property key its type.
 * A keyed value is a u32 key followed by bare value bytes, so reading looks the key up in a
 * MasterProperty to learn how to parse them. read_keyed and read_value call each other for arrays
 * and structures, passing the depth along. Writing needs no catalogue, because the variant already
 * knows which alternative it holds. Descriptors read their own optional values with the type they
 * have just stored.
 */
#include "kestrine_dat/file_type/master_property.hpp"

#include <fmt/format.h>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::BinError;
using bin::BinResult;

namespace {
// A name's position is the numeric value of its type, and lookups in both directions rely on that,
// so the order must follow the enum.
constexpr std::array<std::string_view, BASE_PROPERTY_TYPE_COUNT> kTypeNames = {
    "Invalid",    "Bool",       "Integer",    "LongInteger", "Float",    "Vector",     "Color",  "String",
    "StringInfo", "Enum",       "DataId",     "Waveform",    "InstanceId", "Position", "TimeStamp", "Bitfield32",
    "Bitfield64", "Array",      "Struct",     "StringToken", "PropertyName", "TriState"};

// Arrays and structures hold values that may hold arrays and structures again: deeper than this
// the bytes are not a catalogue's values.
constexpr int kMaxDepth = 32;

// Declared ahead because the two functions recurse into each other and the public readers call
// them before their definitions.
BinResult<KeyedProperty> read_keyed(bin::Reader& r, const MasterProperty& master, int depth);
BinResult<BaseProperty> read_value(bin::Reader& r, BasePropertyType type, const MasterProperty* master, int depth);

template <class Alt>
BinResult<BaseProperty> read_alt(bin::Reader& r) {
  auto v = bin::read<Alt>(r);
  if (!v) return std::unexpected(std::move(v.error()));
  return BaseProperty{std::move(*v)};
}
}  // namespace

// A value past the table gives "Unknown", so error messages can name any type without reading out
// of bounds.
std::string_view to_string(BasePropertyType t) {
  const auto i = static_cast<std::uint32_t>(t);
  return i < kTypeNames.size() ? kTypeNames[i] : "Unknown";
}

// Exact, case-sensitive search. "Unknown" is not in the table, so that result of to_string does
// not convert back.
std::optional<BasePropertyType> base_property_type_from_name(std::string_view name) {
  for (std::uint32_t i = 0; i < kTypeNames.size(); ++i) {
    if (kTypeNames[i] == name) return static_cast<BasePropertyType>(i);
  }
  return std::nullopt;
}

// On an unknown name, out keeps its earlier value.
bool from_string(std::string_view name, BasePropertyType& out) {
  const auto t = base_property_type_from_name(name);
  if (t) out = *t;
  return t.has_value();
}

namespace base_property {
bool Array::operator==(const Array& o) const { return elements == o.elements; }
bool Struct::operator==(const Struct& o) const { return members == o.members; }
}  // namespace base_property

BasePropertyType BaseProperty::type() const {
  using T = BasePropertyType;
  // Indexed by variant position, not by enum value: index 2 is Float here, while value 2 in the
  // name table is Integer. A new variant alternative needs its entry at the matching place.
  static constexpr std::array<T, 13> kByIndex = {T::Bool,       T::Integer,    T::Float,      T::Vector,     T::Color,
                                                 T::Enum,       T::DataId,     T::InstanceId, T::Bitfield32, T::Bitfield64,
                                                 T::StringInfo, T::Array,      T::Struct};
  return kByIndex[value.index()];
}

// Parsing starts at depth 0. The master may be null, but then Array and Struct values are refused.
BinResult<BaseProperty> BaseProperty::read_value_bytes(bin::Reader& r, BasePropertyType type,
                                                       const MasterProperty* master) {
  return read_value(r, type, master, 0);
}

namespace {
BinResult<BaseProperty> read_value(bin::Reader& r, BasePropertyType type, const MasterProperty* master, int depth) {
  namespace bp = base_property;
  using T = BasePropertyType;
  const auto start = r.pos();
  // Puts the reader back at the start of the value. Errors are built before this call, so they
  // still carry the position where parsing stopped.
  auto failed = [&](BinError e) -> BinResult<BaseProperty> {
    r.seek(start);
    return std::unexpected(std::move(e));
  };
  // The outermost value has depth 0 and each enclosing array or structure adds one, so depth 32 is
  // read and 33 is refused. This bounds the recursion on nested input.
  if (depth > kMaxDepth) {
    return failed(BinError::custom(r.pos(), fmt::format("BaseProperty nested deeper than {} levels", kMaxDepth)));
  }
  switch (type) {
    case T::Bool: return read_alt<bp::Bool>(r);
    case T::Integer: return read_alt<bp::Integer>(r);
    case T::Float: return read_alt<bp::Float>(r);
    case T::Vector: return read_alt<bp::Vector>(r);
    case T::Color: return read_alt<bp::Color>(r);
    case T::Enum: return read_alt<bp::Enum>(r);
    case T::DataId: return read_alt<bp::DataId>(r);
    case T::InstanceId: return read_alt<bp::InstanceId>(r);
    case T::Bitfield32: return read_alt<bp::Bitfield32>(r);
    case T::Bitfield64: return read_alt<bp::Bitfield64>(r);
    case T::StringInfo: return read_alt<bp::StringInfo>(r);
    case T::Array: {
      // Elements carry a key but no type, so they cannot be parsed without a catalogue.
      if (master == nullptr) {
        return failed(BinError::custom(r.pos(), "Array BaseProperty inside known-type context requires a MasterProperty"));
      }
      auto count = r.u32();
      if (!count) return failed(std::move(count.error()));
      // Checked before anything is reserved or read, so a corrupt count fails at once.
      if (*count > BASE_PROPERTY_ARRAY_CAP) {
        return failed(BinError::custom(
            r.pos(), fmt::format("BaseProperty Array count {} exceeds sanity cap (upstream desync)", *count)));
      }
      bp::Array a;
      // Each element takes at least its key: reserve no more than the bytes left could hold.
      a.elements.reserve(std::min<std::size_t>(*count, r.remaining() / 4));
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto e = read_keyed(r, *master, depth + 1);
        if (!e) return failed(std::move(e.error()));
        a.elements.push_back(std::move(*e));
      }
      return BaseProperty{std::move(a)};
    }
    case T::Struct: {
      if (master == nullptr) {
        return failed(
            BinError::custom(r.pos(), "Struct BaseProperty inside known-type context requires a MasterProperty"));
      }
      // The value of this byte is not kept; write_value_bytes puts 0 in its place.
      if (auto skipped = r.take(1); !skipped) return failed(std::move(skipped.error()));
      auto count = r.u8();
      if (!count) return failed(std::move(count.error()));
      bp::Struct s;
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto member = r.u32();
        if (!member) return failed(std::move(member.error()));
        auto e = read_keyed(r, *master, depth + 1);
        if (!e) return failed(std::move(e.error()));
        // A repeated member id replaces the earlier entry: ids 5, 9, 5 leave two members, with 5
        // holding the third value read.
        s.members.insert_or_assign(*member, std::move(*e));
      }
      return BaseProperty{std::move(s)};
    }
    // Types such as LongInteger, String and Position have names and are accepted in a descriptor,
    // but their values cannot be read here.
    default:
      return failed(BinError::custom(
          r.pos(), fmt::format("BaseProperty of type {} has no implemented wire layout", to_string(type))));
  }
}

}  // namespace

// Reads the key as well as the value, then drops the key once it has selected the type.
BinResult<BaseProperty> BaseProperty::read_with_master(bin::Reader& r, const MasterProperty& master) {
  auto keyed = KeyedProperty::read(r, master);
  if (!keyed) return std::unexpected(std::move(keyed.error()));
  return std::move(keyed->value);
}

// Writes neither key nor type; the caller or the catalogue has to supply them. If a nested element
// fails, the bytes already written are not taken back here.
BinResult<void> BaseProperty::write_value_bytes(bin::Writer& w) const {
  namespace bp = base_property;
  return std::visit(
      [&](const auto& v) -> BinResult<void> {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bp::Array>) {
          // The same cap as in read_value, so no array is written that the reader would refuse for
          // its count.
          if (v.elements.size() > BASE_PROPERTY_ARRAY_CAP) {
            return std::unexpected(BinError::custom(
                w.pos(), fmt::format("BaseProperty Array count {} exceeds sanity cap (upstream desync)",
                                     v.elements.size())));
          }
          w.u32(static_cast<std::uint32_t>(v.elements.size()));
          for (const auto& e : v.elements) {
            if (auto res = e.write(w); !res) return res;
          }
          return {};
        } else if constexpr (std::is_same_v<V, bp::Struct>) {
          // The count is a single byte: 256 members would be written as 0 by the cast below.
          if (v.members.size() > 0xFF) {
            return std::unexpected(BinError::custom(w.pos(), "more than 255 members in a Struct BaseProperty"));
          }
          w.u8(0);
          w.u8(static_cast<std::uint8_t>(v.members.size()));
          for (const auto& [member, e] : v.members) {
            w.u32(member);
            if (auto res = e.write(w); !res) return res;
          }
          return {};
        } else {
          return bin::write(w, v);
        }
      },
      value);
}

BinResult<KeyedProperty> KeyedProperty::read(bin::Reader& r, const MasterProperty& master) {
  return read_keyed(r, master, 0);
}

namespace {
// Any failure after the key has been read puts the reader back before the key. The depth goes to
// read_value unchanged, since only arrays and structures add a level.
BinResult<KeyedProperty> read_keyed(bin::Reader& r, const MasterProperty& master, int depth) {
  const auto start = r.pos();
  auto key = r.u32();
  if (!key) return std::unexpected(std::move(key.error()));
  auto desc = master.properties.find(*key);
  if (desc == master.properties.end()) {
    // Built before the seek, so the error reports the position just after the key.
    auto e = BinError::custom(r.pos(), fmt::format("BaseProperty references unknown MasterProperty key 0x{:08X}", *key));
    r.seek(start);
    return std::unexpected(std::move(e));
  }
  auto v = read_value(r, desc->second.property_type, &master, depth);
  if (!v) {
    r.seek(start);
    return std::unexpected(std::move(v.error()));
  }
  return KeyedProperty{*key, std::move(*v)};
}
}  // namespace

// The type is not written, so a reader needs a catalogue that maps this key to the same type.
BinResult<void> KeyedProperty::write(bin::Writer& w) const {
  w.u32(key);
  return value.write_value_bytes(w);
}

BinResult<void> BasePropertyDesc::read_type(bin::Reader& r, BasePropertyDesc& d) {
  auto t = r.u32();
  if (!t) return std::unexpected(std::move(t.error()));
  // Checked before the cast, so property_type gets no value outside the name table. The message
  // uses d.name, which therefore has to be read before the type.
  if (*t >= BASE_PROPERTY_TYPE_COUNT) {
    return std::unexpected(
        BinError::custom(r.pos(), fmt::format("BasePropertyDesc 0x{:08X}: unknown BasePropertyType 0x{:08X}", d.name, *t)));
  }
  d.property_type = static_cast<BasePropertyType>(*t);
  return {};
}

BinResult<void> BasePropertyDesc::write_type(bin::Writer& w, const BasePropertyDesc& d) {
  w.u32(static_cast<std::uint32_t>(d.property_type));
  return {};
}

// Needs property_type to be read already, as it decides how the value is parsed. Any nonzero
// presence byte means a value follows; zero leaves the member untouched. No catalogue is passed,
// so Array and Struct values fail here.
template <std::optional<BaseProperty> BasePropertyDesc::*M>
BinResult<void> BasePropertyDesc::read_optional(bin::Reader& r, BasePropertyDesc& d) {
  auto present = r.u8();
  if (!present) return std::unexpected(std::move(present.error()));
  if (*present == 0) return {};
  auto v = BaseProperty::read_value_bytes(r, d.property_type, nullptr);
  if (!v) return std::unexpected(std::move(v.error()));
  d.*M = std::move(*v);
  return {};
}

template <std::optional<BaseProperty> BasePropertyDesc::*M>
BinResult<void> BasePropertyDesc::write_optional(bin::Writer& w, const BasePropertyDesc& d) {
  const auto& v = d.*M;
  w.u8(v ? 1 : 0);
  if (!v) return {};
  // The reader parses by property_type, so a value of another type would be misread and is
  // refused. The presence byte has been written by then.
  if (v->type() != d.property_type) {
    return std::unexpected(BinError::custom(w.pos(), fmt::format("BasePropertyDesc 0x{:08X} of type {} holds a {} value",
                                                                 d.name, to_string(d.property_type),
                                                                 to_string(v->type()))));
  }
  return v->write_value_bytes(w);
}

// The template bodies live in this source file, so other files can link only to the instantiations
// listed here. Another optional member needs its own read and write pair.
template BinResult<void> BasePropertyDesc::read_optional<&BasePropertyDesc::default_value>(bin::Reader&,
                                                                                           BasePropertyDesc&);
template BinResult<void> BasePropertyDesc::read_optional<&BasePropertyDesc::second_value>(bin::Reader&,
                                                                                          BasePropertyDesc&);
template BinResult<void> BasePropertyDesc::read_optional<&BasePropertyDesc::third_value>(bin::Reader&,
                                                                                         BasePropertyDesc&);
template BinResult<void> BasePropertyDesc::write_optional<&BasePropertyDesc::default_value>(
    bin::Writer&, const BasePropertyDesc&);
template BinResult<void> BasePropertyDesc::write_optional<&BasePropertyDesc::second_value>(
    bin::Writer&, const BasePropertyDesc&);
template BinResult<void> BasePropertyDesc::write_optional<&BasePropertyDesc::third_value>(
    bin::Writer&, const BasePropertyDesc&);

BinResult<BasePropertyDesc> BasePropertyDesc::read_le(bin::Reader& r) { return bin::read<BasePropertyDesc>(r); }

// Builds a catalogue that holds just names and types, which is all the keyed readers look up. Each
// descriptor's name equals its key, and the optional values are not set here.
MasterProperty MasterProperty::from_types(const std::map<std::uint32_t, BasePropertyType>& types) {
  MasterProperty m;
  for (const auto& [key, type] : types) {
    BasePropertyDesc d;
    d.name = key;
    d.property_type = type;
    m.properties.emplace(key, std::move(d));
  }
  return m;
}

}  // namespace kestrine_dat
