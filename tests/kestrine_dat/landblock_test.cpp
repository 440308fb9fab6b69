/*
 * Checks how a landblock record is packed to bytes and read back: the bit fields inside a terrain
 * word, the fixed 9 by 9 grids, and the error for bytes that end too early.
 */
#include "kestrine_dat/landblock.hpp"

#include <gtest/gtest.h>

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;

TEST(CellLandblock, TerrainWordsDecodeFieldByField) {
  struct Case {
    std::uint16_t word;
    int road, type, scenery;
  };
  // 0xA87E is 10101 0000 11111 10 in binary: scenery 21 on top, four bits that none of the three
  // fields takes, type 31, road 2.
  for (auto c : {Case{0xA87E, 2, 31, 21}, Case{0, 0, 0, 0}, Case{0xFFFF, 3, 31, 31}}) {
    EXPECT_EQ(CellLandblock::road(c.word), c.road);
    EXPECT_EQ(CellLandblock::terrain_type(c.word), c.type);
    EXPECT_EQ(CellLandblock::scenery(c.word), c.scenery);
  }
}

TEST(CellLandblock, ReadsTheFixedGridAndAnswersZeroOutsideIt) {
  CellLandblock lb;
  lb.id = 0xA9B4FFFF;
  lb.terrain.fill(0xA87E);
  lb.height[80] = 7;
  auto raw = bin::pack(lb).value();
  // 4 bytes of id, 4 of has_objects, 81 two-byte terrain words and 81 height bytes: 251, with no
  // padding.
  ASSERT_EQ(raw.size(), 251u);
  auto back = CellLandblock::unpack(raw).value();
  EXPECT_EQ(back.id, 0xA9B4FFFFu);
  EXPECT_EQ(back.terrain_at(0, 0), 0xA87E);
  EXPECT_EQ(back.terrain_at(8, 8), 0xA87E);
  EXPECT_EQ(back.terrain_at(9, 0), 0);
  EXPECT_EQ(back.terrain_at(0, 9), 0);
  EXPECT_EQ(back.height[80], 7);
}

TEST(CellLandblock, ShortFilesNameTheFieldThatRanOut) {
  auto raw = bin::pack(CellLandblock{}).value();
  struct Case {
    std::size_t len;
    const char* field;
  };
  // Terrain fills bytes 8 to 169, so a length of 169 cuts its last word in half.
  for (auto c : {Case{0, "id"}, Case{6, "has_objects"}, Case{8, "terrain"}, Case{169, "terrain"}, Case{250, "height"}}) {
    auto r = CellLandblock::unpack(std::span(raw).first(c.len));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(std::string("While parsing field '") + c.field + "' in CellLandblock"),
              std::string::npos)
        << r.error().to_string();
  }
}
