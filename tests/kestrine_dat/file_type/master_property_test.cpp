/*
 * Exercises typed property values, the descriptions that declare them, and the table that maps
 * property keys to types. A plain value can be read from its type alone, but arrays and structs
 * hold keyed values whose types are looked up in a MasterProperty, so those tests build a
 * catalogue first and pass it down. The rest covers the limits on count and nesting, the byte
 * layout of a description, and round trips of whole records.
 */
#include "kestrine_dat/file_type/master_property.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;
namespace bp = base_property;

namespace {
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

// Reads one value whose type the caller already knows, with no key in front of it. The end
// position is stored on failure too, so a test must check the result before relying on it.
bin::BinResult<BaseProperty> value_of(const Bytes& bytes, BasePropertyType t, const MasterProperty* m = nullptr,
                                      std::uint64_t* end = nullptr) {
  bin::Reader r(bytes);
  auto v = BaseProperty::read_value_bytes(r, t, m);
  if (end) *end = r.pos();
  return v;
}

// Key 5 maps to String, a type without a wire layout. That gives the array test an element whose
// key is known but whose value cannot be read.
MasterProperty catalogue() {
  using T = BasePropertyType;
  return MasterProperty::from_types({{1, T::Integer}, {2, T::Array}, {3, T::Struct}, {4, T::Bool}, {5, T::String}});
}

// The smallest description, 45 bytes: six 32-bit words (24), three zero bytes that mark the
// optional values as absent (27), one more word (31), and 14 single bytes for the trailing bytes,
// the flags and an empty map (45).
Bytes plain_desc(std::uint32_t name, std::uint32_t type) {
  return le(name, type, 0u, 0u, 0u, 0u, u8(0), u8(0), u8(0), 0u, u8(0), u8(0), u8(0), Bytes(6), u8(0), Bytes(2), u8(0),
            u8(0));
}
}  // namespace

TEST(BaseProperty, FixedSizeValues) {
  using T = BasePropertyType;
  EXPECT_EQ(value_of(le(u8(1)), T::Bool)->value, (BaseProperty{bp::Bool{true}}.value));
  // A byte of 2 also reads as true and gives the same value as 1, so the original byte is not
  // kept.
  EXPECT_EQ(value_of(le(u8(2)), T::Bool)->value, (BaseProperty{bp::Bool{true}}.value));
  // The low byte comes first: D6 FF FF FF is 0xFFFFFFD6, which is -42 as a signed 32-bit integer.
  EXPECT_EQ(value_of(le(u8(0xD6), u8(0xFF), u8(0xFF), u8(0xFF)), T::Integer)->value, (BaseProperty{bp::Integer{-42}}.value));
  EXPECT_EQ(value_of(le(u8(0x10), u8(0x20), u8(0x30), u8(0xFF)), T::Color)->value,
            (BaseProperty{bp::Color{{0x10, 0x20, 0x30, 0xFF}}}.value));
  std::uint64_t end = 0;
  // One byte, two 32-bit words and three bytes make 1 + 8 + 3 = 12, the end position expected
  // below.
  EXPECT_EQ(value_of(le(u8(1), 2u, 3u, u8(4), u8(5), u8(6)), T::StringInfo, nullptr, &end)->type(), T::StringInfo);
  EXPECT_EQ(end, 12u);
  EXPECT_EQ(value_of(le(1.0f, 2.0f, 3.0f), T::Vector)->value, (BaseProperty{bp::Vector{{1, 2, 3}}}.value));
  EXPECT_EQ(value_of(le(0x0102030405060708ull), T::Bitfield64)->value,
            (BaseProperty{bp::Bitfield64{0x0102030405060708ull}}.value));
  EXPECT_TRUE(value_of(le(u8(1), u8(2)), T::Integer).error().is_eof());
}

TEST(BaseProperty, CompositesNeedTheCatalogue) {
  using T = BasePropertyType;
  // The count is 0, so no element would ever be looked up, yet the missing catalogue is still an
  // error.
  auto a = value_of(le(0u), T::Array);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "Array BaseProperty inside known-type context requires a MasterProperty");
  auto s = value_of(le(u8(0), u8(0)), T::Struct);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Struct BaseProperty inside known-type context requires a MasterProperty");
  // Eight bytes are supplied for each of these types, so the failure comes from the type itself
  // and not from running out of data. The message has to name the type.
  for (auto t : {T::Invalid, T::LongInteger, T::String, T::Waveform, T::Position, T::TimeStamp, T::StringToken,
                 T::PropertyName, T::TriState}) {
    auto v = value_of(le(0u, 0u), t);
    ASSERT_FALSE(v) << to_string(t);
    EXPECT_NE(v.error().message().find(std::string(to_string(t))), std::string::npos) << v.error().message();
    EXPECT_NE(v.error().message().find("no implemented wire layout"), std::string::npos);
  }
}

TEST(BaseProperty, ArraysAndStructsThroughTheCatalogue) {
  using T = BasePropertyType;
  const auto m = catalogue();
  std::uint64_t end = 0;
  // Two elements, each its own key and value; then a struct with a member holding an integer.
  const auto array = le(2u, 1u, -5, 4u, u8(1));
  auto a = value_of(array, T::Array, &m, &end);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(end, array.size());
  const auto& elements = std::get<bp::Array>(a->value).elements;
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0], (KeyedProperty{1, BaseProperty{bp::Integer{-5}}}));
  EXPECT_EQ(elements[1], (KeyedProperty{4, BaseProperty{bp::Bool{true}}}));

  // The byte 9 is ignored and the byte 3 is the member count. Each member is a name, a catalogue
  // key and a value: 10 holds the integer 7, 10 again holds 8, and 11 holds an array with count 0.
  // Three members are read but two are kept, because the name 10 occurs twice.
  const auto strukt = le(u8(9), u8(3), 10u, 1u, 7, 10u, 1u, 8, 11u, 2u, 0u);
  auto s = value_of(strukt, T::Struct, &m, &end);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(end, strukt.size());
  const auto& members = std::get<bp::Struct>(s->value).members;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members.at(10), (KeyedProperty{1, BaseProperty{bp::Integer{8}}}));  // the later one replaces
  EXPECT_TRUE(std::get<bp::Array>(members.at(11).value.value).elements.empty());

  // Written back as read (the ignored struct byte as zero).
  bin::Writer w;
  ASSERT_TRUE(a->write_value_bytes(w));
  EXPECT_EQ(std::move(w).take(), array);

  // Key 77 is 0x4D. The error reports position 4, just after the key, while the reader itself is
  // put back to 0, so a caller can try another way of reading from the same place.
  const auto unknown_key = le(77u, 1u);
  bin::Reader r(unknown_key);
  auto unknown = BaseProperty::read_with_master(r, m);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "BaseProperty references unknown MasterProperty key 0x0000004D");
  EXPECT_EQ(unknown.error().pos(), 4u);
  EXPECT_EQ(r.pos(), 0u);
  // The catalogue knows key 5, so the lookup succeeds and the failure comes from reading a String
  // value.
  auto bad_element = value_of(le(1u, 5u, 0u), T::Array, &m);
  ASSERT_FALSE(bad_element);
  EXPECT_NE(bad_element.error().message().find("String"), std::string::npos);
}

TEST(BaseProperty, ArrayCountCap) {
  using T = BasePropertyType;
  const auto m = MasterProperty::from_types({{4, T::Bool}});
  // The cap is inclusive: 65536 elements must still be read. Each element takes five bytes, a
  // 32-bit key and a bool byte.
  Bytes at_cap = le(65536u);
  for (std::uint32_t i = 0; i < 65536; ++i) {
    for (auto b : le(4u, u8(i & 1))) at_cap.push_back(b);
  }
  auto ok = value_of(at_cap, T::Array, &m);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(std::get<bp::Array>(ok->value).elements.size(), 65536u);
  // No element data follows the count, yet the error is about the cap and not the end of data. The
  // count is therefore checked before the first element is read, which the position 4 confirms.
  auto over = value_of(le(65537u), T::Array, &m);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "BaseProperty Array count 65537 exceeds sanity cap (upstream desync)");
  EXPECT_EQ(over.error().pos(), 4u);
  // A wild count within the cap runs out of data.
  EXPECT_TRUE(value_of(le(60000u, 4u, u8(1)), T::Array, &m).error().is_eof());
}

TEST(BaseProperty, NestingIsBounded) {
  const auto m = MasterProperty::from_types({{2, BasePropertyType::Array}});
  // Each pair is a count of 1 and key 2, which is again an array, so every eight bytes open one
  // more level. Without a depth limit, 100000 levels of recursion could exhaust the stack. The
  // message checked below shows that the limit is reached before the data ends.
  Bytes deep;
  for (int i = 0; i < 100000; ++i) {
    for (auto b : le(1u, 2u)) deep.push_back(b);
  }
  auto v = value_of(deep, BasePropertyType::Array, &m);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message().find("nested deeper"), std::string::npos) << v.error().message();
}

TEST(BasePropertyDesc, ReadsThePlainDescription) {
  const auto bytes = plain_desc(0xCAFEBABE, 2);
  ASSERT_EQ(bytes.size(), 45u);
  bin::Reader r(bytes);
  auto d = BasePropertyDesc::read_le(r);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->name, 0xCAFEBABEu);
  EXPECT_EQ(d->property_type, BasePropertyType::Integer);
  EXPECT_FALSE(d->default_value);
  EXPECT_TRUE(d->available_properties.empty());
  EXPECT_EQ(r.pos(), 45u);
  EXPECT_EQ(bin::pack(*d), bytes);
}

TEST(BasePropertyDesc, UnknownTypesAndCompositeDefaultsFail) {
  // Type 22 is the 0x00000016 in the message. The name is read before the type, so the error can
  // say which description was at fault.
  auto unknown = bin::unpack<BasePropertyDesc>(plain_desc(0x12345678, 22));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "BasePropertyDesc 0x12345678: unknown BasePropertyType 0x00000016");
  // Type 17 is an array, and the byte 1 marks a default value as present. A description is read
  // without a catalogue, so even an empty array as its default is refused.
  auto with_array = le(7u, 17u, 0u, 0u, 0u, 0u, u8(1), 0u);
  auto a = bin::unpack<BasePropertyDesc>(with_array);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "Array BaseProperty inside known-type context requires a MasterProperty");
}

TEST(BasePropertyDesc, OptionalValuesFlagsAndTheMap) {
  BasePropertyDesc d;
  d.name = 5;
  d.property_type = BasePropertyType::Float;
  d.values = {1, 2, 3, 4};
  d.default_value = BaseProperty{bp::Float{0.5f}};
  d.third_value = BaseProperty{bp::Float{-1.0f}};
  d.trailing_value = 9;
  d.trailing_bytes = {1, 2, 3};
  d.flags = {true, false, true, false, false, true};
  d.more_flags = {false, true};
  d.available_properties = {{1, 2}, {3, 4}};
  const auto bytes = *bin::pack(d);
  // The presence bytes are already part of the 45, so the two float values add 4 bytes each, and
  // the two map entries add 8 each.
  EXPECT_EQ(bytes.size(), 45u + 8u + 16u);
  auto back = bin::unpack<BasePropertyDesc>(bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->default_value, d.default_value);
  // The second value is left unset between two that are set, so a reader that mixed up the
  // presence bytes would fail here.
  EXPECT_FALSE(back->second_value);
  EXPECT_EQ(back->third_value, d.third_value);
  EXPECT_EQ(back->flags, d.flags);
  EXPECT_EQ(back->more_flags, d.more_flags);
  EXPECT_EQ(back->available_properties, d.available_properties);
  kestrine_test::expect_record_checks<BasePropertyDesc>(bytes);
}

TEST(MasterProperty, SharedRecordChecks) {
  // Names are given to keys 1 and 4 and a default to key 4 alone, so the round trip covers entries
  // with and without them.
  auto m = catalogue();
  m.id = 0x39000001;
  m.names = {{1, "Layer"}, {4, "Visible"}};
  m.properties.at(4).default_value = BaseProperty{bp::Bool{true}};
  const auto bytes = *bin::pack(m);
  auto back = bin::unpack<MasterProperty>(bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->properties.at(2).property_type, BasePropertyType::Array);
  EXPECT_EQ(back->names, m.names);
  kestrine_test::expect_record_checks<MasterProperty>(bytes);
}
