/*
 * Checks that math records unpack from little-endian bytes and pack back to the same bytes, and
 * that a read cut short reports its field path and leaves the reader where it began.
 */
#include "kestrine_common/math.hpp"

#include <gtest/gtest.h>

#include "kestrine_dat/graphics.hpp"

namespace bin = kestrine_common::bin;
using namespace kestrine_common::math;

TEST(Math, QuaternionIsStoredScalarFirst) {
  const bin::Bytes raw = {0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto q = bin::unpack<Quaternion>(raw);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->w, 1.0f);
  EXPECT_EQ(q->x, 0.0f);
  EXPECT_EQ(*bin::pack(*q), raw);
}

TEST(Math, FloatsPassThroughBitForBit) {
  // A signalling NaN with a payload, negative zero and an infinity.
  const bin::Bytes raw = {0x01, 0x00, 0xA0, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0xFF, 0, 0, 0, 0};
  auto p = bin::unpack<Plane>(raw);
  ASSERT_TRUE(p);
  EXPECT_EQ(*bin::pack(*p), raw);
}

TEST(Math, ShortFrameNamesTheInnerAndOuterFields) {
  // Twelve bytes fill origin; of the six left, four fill w and two begin x, so x is the field that
  // runs out.
  bin::Bytes raw(12 + 6, 0);  // origin, then a quaternion cut inside x
  bin::Reader r(raw);
  auto f = bin::read<kestrine_dat::Frame>(r);
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is_eof());
  const auto text = f.error().to_string();
  EXPECT_NE(text.find("While parsing field 'x' in Quaternion"), std::string::npos) << text;
  EXPECT_NE(text.find("While parsing field 'orientation' in Frame"), std::string::npos) << text;
  EXPECT_LT(text.find("in Quaternion"), text.find("in Frame"));
  // The failed read consumes nothing, though origin and w were complete.
  EXPECT_EQ(r.pos(), 0u);
}
