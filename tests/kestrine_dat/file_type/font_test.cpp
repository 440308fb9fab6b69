#include "kestrine_dat/file_type/font.hpp"

#include <gtest/gtest.h>

#include "record_checks.hpp"

#include "le_bytes.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

TEST(FontCharDesc, ParsesTheSpaceGlyph) {
  using U8 = std::uint8_t;
  using U16 = std::uint16_t;
  const Bytes bytes = le(U16{0x20}, U16{4}, U16{4}, U8{3}, U8{16}, std::int8_t{0}, std::int8_t{1}, std::int8_t{0});
  ASSERT_EQ(bytes.size(), FontCharDesc::SIZE);
  auto g = kestrine_common::bin::unpack<FontCharDesc>(bytes);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->unicode, 0x20);
  EXPECT_EQ(g->offset_x, 4);
  EXPECT_EQ(g->offset_y, 4);
  EXPECT_EQ(g->width, 3);
  EXPECT_EQ(g->height, 16);
  EXPECT_EQ(g->horizontal_offset_before, 0);
  EXPECT_EQ(g->horizontal_offset_after, 1);
  EXPECT_EQ(g->vertical_offset_before, 0);

  auto cut = kestrine_common::bin::unpack<FontCharDesc>(std::span(bytes).first(10));
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().to_string().find("While parsing field 'vertical_offset_before' in FontCharDesc"),
            std::string::npos);
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(Font, SharedRecordChecks) {
  // A glyph table is glyphs back to back to the end, so every cut at a glyph's end parses: the
  // checks run on one glyph, and a trailing partial glyph fails with the field it cuts.
  const FontCharDesc glyph{65, 1, 2, 3, 4, 5, 6, 7};
  kestrine_test::expect_record_checks<FontCharDesc>(*kestrine_common::bin::pack(glyph));
  auto two = *kestrine_common::bin::pack(Font{{glyph, glyph}});
  auto cut = kestrine_common::bin::unpack<Font>(std::span<const std::uint8_t>(two.data(), two.size() - 1));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().contexts().front().field, "vertical_offset_before");
  EXPECT_EQ(cut.error().contexts().back().record, "Font");
}
