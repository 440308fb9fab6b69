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
  kestrine_test::expect_record_checks<Font>(*kestrine_common::bin::pack(Font{{FontCharDesc{65, 1, 2, 3, 4, 5, 6, 7}, FontCharDesc{66, 8, 9, 10, 11, 12, 13, 14}}}));
}
