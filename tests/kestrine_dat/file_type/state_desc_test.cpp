/*
 * Reads StateDesc, whose property values can be decoded only with a MasterProperty catalogue that
 * maps each property key to its type. The caller passes that catalogue to read_le, while packing
 * needs none because the parsed values already carry their types. One hand-laid state with two
 * properties and two media entries is read whole, read with a catalogue that lacks a key, and cut
 * at different places. Errors from properties and media are expected to arrive without added field
 * contexts.
 */
#include "kestrine_dat/file_type/state_desc.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;
namespace bp = base_property;

namespace {
// le writes each argument at the width of its type, so a plain int would take four bytes where the
// format has one.
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

MasterProperty catalogue() {
  using T = BasePropertyType;
  // Key 106 is an array whose elements bring their own property keys, so 102 must be listed too
  // for the nested integer to be read.
  return MasterProperty::from_types({{101, T::Bool}, {102, T::Integer}, {106, T::Array}});
}

// A state with properties and media.
Bytes full_state() {
  // The whole state takes 73 bytes, with the properties starting at offset 9 and the media count
  // at 40. The cuts further down rely on these positions.
  return le(7u, u8(1), 0x10u,
            // properties: ignored byte, count, then (table key, property key, value)
            u8(0), u8(2), 1u, 101u, u8(1), 2u, 106u, 1u, 102u, -3,
            // media: count, then an image and a pause
            u8(2), 5u, 5u, 0x06000001u, 3u, 8u, 8u, 0.5f, 1.0f);
}
}  // namespace

TEST(StateDesc, ReadsTheBareState) {
  // An empty catalogue is enough here, since a property count of 0 means that no key is looked up.
  const auto bytes = le(1u, u8(0), 62u, u8(0), u8(0), u8(0));
  bin::Reader r(bytes);
  auto s = StateDesc::read_le(r, MasterProperty{});
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->state_id, 1u);
  EXPECT_FALSE(s->pass_to_children);
  EXPECT_EQ(s->flags, 62u);
  EXPECT_TRUE(s->properties.empty());
  EXPECT_TRUE(s->media.empty());
  EXPECT_EQ(r.pos(), bytes.size());
  kestrine_test::expect_record_checks<StateDesc>(bytes);
}

TEST(StateDesc, PropertiesThroughTheCatalogueAndMediaInOrder) {
  const auto m = catalogue();
  const auto bytes = full_state();
  bin::Reader r(bytes);
  auto s = StateDesc::read_le(r, m);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(r.pos(), bytes.size());
  // The catalogue is used during the read only; no pointer to it is left in the result.
  EXPECT_EQ(s->master, nullptr);
  EXPECT_TRUE(s->pass_to_children);
  EXPECT_EQ(s->properties.at(1), (KeyedProperty{101, BaseProperty{bp::Bool{true}}}));
  EXPECT_EQ(std::get<bp::Array>(s->properties.at(2).value.value).elements.at(0),
            (KeyedProperty{102, BaseProperty{bp::Integer{-3}}}));
  ASSERT_EQ(s->media.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<media::Image>(s->media[0].media));
  EXPECT_TRUE(std::holds_alternative<media::Pause>(s->media[1].media));
  EXPECT_EQ(bin::pack(*s), bytes);
}

TEST(StateDesc, FailuresOfPartsComeBackUnchanged) {
  const auto bytes = full_state();
  {
    bin::Reader r(bytes);
    auto s = StateDesc::read_le(r, MasterProperty::from_types({{101, BasePropertyType::Bool}}));
    ASSERT_FALSE(s);
    // Key 106 is 0x6A and is missing from this catalogue. Property 1 has been read by then, yet
    // the position is back at 0, so a failed read leaves the reader where it started.
    EXPECT_EQ(s.error().message(), "BaseProperty references unknown MasterProperty key 0x0000006A");
    EXPECT_TRUE(s.error().contexts().empty());
    EXPECT_EQ(r.pos(), 0u);
  }
  // No properties and one media entry, whose type is written twice. The two words differ, 8 and
  // then 5, and the entry is refused.
  auto bad_media = le(7u, u8(1), 0x10u, u8(0), u8(0), u8(1), 8u, 5u);
  bin::Reader r(bad_media);
  auto s = StateDesc::read_le(r, catalogue());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "MediaDesc duplicate-type mismatch: _media_type=0x00000008 but Type=0x00000005");
  // Every cut is end of data, a cut media description's included.
  kestrine_test::expect_every_truncation_fails_with_eof(bytes, [&](std::span<const std::uint8_t> b) {
    bin::Reader cut(b);
    return StateDesc::read_le(cut, catalogue());
  });
}

TEST(StateDesc, ACutPropertyValueIsThePlainEndOfData) {
  // Cut inside a Bool, an array's count, an Integer element; a Vector value cut short.
  const auto full = full_state();
  const auto vector_state = le(7u, u8(1), 0x10u, u8(0), u8(1), 1u, 105u, 1.0f, 2.0f);
  const auto m = MasterProperty::from_types(
      {{101, BasePropertyType::Bool}, {102, BasePropertyType::Integer}, {105, BasePropertyType::Vector},
       {106, BasePropertyType::Array}});
  // Nineteen bytes end just before the Bool's single byte, and 36 end just before the nested
  // Integer's value. The vector state stops after two floats of its value.
  const Bytes cuts[] = {Bytes(full.begin(), full.begin() + 19), Bytes(full.begin(), full.begin() + 26),
                        Bytes(full.begin(), full.begin() + 36), vector_state};
  for (const auto& bytes : cuts) {
    bin::Reader r(bytes);
    auto s = StateDesc::read_le(r, m);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is_eof()) << s.error().to_string();
    EXPECT_TRUE(s.error().contexts().empty()) << s.error().to_string();
  }
}
