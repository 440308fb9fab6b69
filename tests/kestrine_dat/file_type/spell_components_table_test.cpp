/*
 * Checks that a table of spell components survives reading and packing unchanged, and that short
 * input is reported against the right field. Byte buffers are built by hand or packed from a
 * filled table, unpacked, compared field by field and packed again. The padding after each string
 * depends on its length, so most of the care goes into offsets.
 */
#include "kestrine_dat/file_type/spell_components_table.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "record_checks.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

TEST(SpellComponentsTable, EmptyTable) {
  auto t = bin::unpack<SpellComponentsTable>(ByteBuilder().u32(0x0E00000F).u16(0).u16(0).bytes());
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, 0x0E00000Fu);
  EXPECT_TRUE(t->components.empty());
}

// Names and texts of every length modulo 4: padding only where the string does not end on a
// multiple of 4.
TEST(SpellComponentsTable, AlignmentAfterEachString) {
  for (const std::string name : {"Ab", "Abc", "Abcd", "Abcde"}) {
    for (const std::string text : {"Xy", "Xyz"}) {
      ByteBuilder b;
      // Id, two 16-bit words and key 7 take 12 bytes, so the name starts on a multiple of 4. With
      // its 2-byte length, "Abc" ends after 5 bytes and gets 3 of padding, "Abcde" after 7 and
      // gets 1.
      b.u32(0x0E00000F).u16(1).u16(1).u32(7);
      b.nibble_swapped(name);
      b.align4();
      b.u32(2).u32(0x06001111).u32(3).u32(0x13000001).f32(0.75f);
      b.nibble_swapped(text);
      b.align4();
      b.f32(1.5f);
      auto t = bin::unpack<SpellComponentsTable>(b.bytes());
      ASSERT_TRUE(t) << name << "/" << text << ": " << t.error().to_string();
      const auto& c = t->components.at(7);
      EXPECT_EQ(c.name, name);
      EXPECT_EQ(c.text, text);
      EXPECT_EQ(c.icon_did, 0x06001111u);
      EXPECT_EQ(c.time, 0.75f);
      EXPECT_EQ(c.cdm, 1.5f);
      EXPECT_EQ(*bin::pack(*t), b.bytes());
    }
  }
}

TEST(SpellComponentsTable, ShortReadsAndSharedRecordChecks) {
  SpellComponentsTable t{0x0E00000F, {}};
  t.components[1] = SpellComponent{"Lead Sigil", 0, 0x06001001, 1, 0x13000000, 0.5f, "Kes", 1.0f};
  t.components[7] = SpellComponent{"Ember", 1, 0x06001007, 2, 0x13000001, 0.25f, "Emb", 0.5f};
  const auto bytes = kestrine_test::expect_stable_bytes(t, [](auto b) { return bin::unpack<SpellComponentsTable>(b); });
  kestrine_test::expect_record_checks<SpellComponentsTable>(bytes);
  // Cut 14 keeps the first entry's key and the 2-byte length of its name but no characters; the
  // last cut halves the closing float.
  struct Case {
    std::size_t cut;
    const char* inner;
  } cases[] = {{3, "While parsing field 'id' in SpellComponentsTable"},
               {14, "While parsing field 'name' in SpellComponent"},
               {bytes.size() - 2, "While parsing field 'cdm' in SpellComponent"}};
  for (const auto& c : cases) {
    auto r = bin::unpack<SpellComponentsTable>(std::span(bytes.data(), c.cut));
    ASSERT_TRUE(kestrine_test::fails_saying(r, c.inner));
    const auto text = r.error().to_string();
    // Beyond byte 8 the reader is inside the map, so the outer field must be named too.
    if (c.cut > 8) {
      EXPECT_NE(text.find("While parsing field 'components' in SpellComponentsTable"), std::string::npos);
    }
  }
}
