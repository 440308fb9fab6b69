/*
 * Covers a fixed-size object description made of an id, a frame, eight float parameters and three
 * integer parameters. One set of example bytes is read field by field, packed back, cut at two
 * points and run through the shared checks.
 */
#include "kestrine_dat/file_type/object_desc.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;
using bin::Bytes;
using kestrine_test::le;

namespace {
Bytes example() {
  // The id takes 4 bytes, the frame 28, the float parameters 32 and the integers 12, 76 in all.
  // The frame is an origin of three floats and then an orientation with w first.
  return le(0x01001234u, 1.0f, 2.0f, 3.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.75f, 10.0f, 11.0f, 0.9f, 1.1f, 3.1415927f,
            0.1f, 0.9f, 0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu);
}
}  // namespace

TEST(ObjectDesc, ReadsBackExactly) {
  const auto bytes = example();
  ASSERT_EQ(bytes.size(), 76u);
  bin::Reader r(bytes);
  auto o = ObjectDesc::unpack(r);
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(r.pos(), 76u);
  EXPECT_EQ(o->object_id, 0x01001234u);
  EXPECT_EQ(o->base_frame.origin.x, 1.0f);
  EXPECT_EQ(o->base_frame.origin.z, 3.0f);
  EXPECT_EQ(o->base_frame.orientation.w, 0.5f);
  EXPECT_EQ(o->base_frame.orientation.z, 0.0625f);
  EXPECT_EQ(o->float_params, (std::array<float, 8>{0.75f, 10, 11, 0.9f, 1.1f, 3.1415927f, 0.1f, 0.9f}));
  EXPECT_EQ(o->int_params, (std::array<std::uint32_t, 3>{0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC}));
  EXPECT_EQ(*bin::pack(*o), bytes);
}

TEST(ObjectDesc, ShortReadsCarryOnlyTheFrameContexts) {
  const auto bytes = example();
  // Ten bytes end inside the origin's y, which spans bytes 8 to 12. The last context is the
  // outermost, so the frame being last means that ObjectDesc adds none of its own.
  auto in_frame = bin::unpack<ObjectDesc>(std::span(bytes.data(), 10));
  ASSERT_FALSE(in_frame);
  EXPECT_TRUE(in_frame.error().is_eof());
  ASSERT_FALSE(in_frame.error().contexts().empty());
  EXPECT_EQ(in_frame.error().contexts().back().record, "Frame");
  // The id and frame end at byte 32, so a cut at 40 falls among the float parameters, where no
  // context is added.
  auto in_params = bin::unpack<ObjectDesc>(std::span(bytes.data(), 40));
  ASSERT_FALSE(in_params);
  EXPECT_EQ(in_params.error().to_string(), "failed to fill whole buffer");
}

TEST(ObjectDesc, SharedRecordChecks) { kestrine_test::expect_record_checks<ObjectDesc>(example()); }
