/*
 * Checks the list of detail levels for a graphics object, each with a mode and three distances. A
 * two-level file is built with the plain writer, so the expected layout does not depend on the
 * record's own packing. It is then read, packed back, cut at every length and given an absurd
 * count.
 */
#include "kestrine_dat/file_type/degrade_info.hpp"

#include <gtest/gtest.h>

#include "record_checks.hpp"

namespace bin = kestrine_common::bin;
using namespace kestrine_dat;

namespace {

bin::Bytes two_levels() {
  bin::Writer w;
  w.u32(0x11000001);
  w.u32(2);
  // The distance ranges overlap and share values between levels, so the reading test picks fields
  // whose values tell the two levels apart.
  for (auto [lo, ideal, hi] : {std::tuple{10.f, 25.f, 50.f}, std::tuple{25.f, 50.f, 100.f}}) {
    w.u32(0x0100376A);
    w.u32(1);
    w.f32(lo);
    w.f32(ideal);
    w.f32(hi);
  }
  return std::move(w).take();
}

}  // namespace

TEST(GfxObjDegradeInfo, ReadsLevelsInFileOrder) {
  const auto raw = two_levels();
  auto d = GfxObjDegradeInfo::unpack(raw);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->id, 0x11000001u);
  EXPECT_EQ(d->num_degrades, 2u);
  ASSERT_EQ(d->degrades.size(), 2u);
  EXPECT_EQ(d->degrades[0].gfx_obj_id, 0x0100376Au);
  EXPECT_EQ(d->degrades[0].degrade_mode, 1u);
  EXPECT_EQ(d->degrades[0].min_dist, 10.0f);
  EXPECT_EQ(d->degrades[1].ideal_dist, 50.0f);
  EXPECT_EQ(d->degrades[1].max_dist, 100.0f);
  EXPECT_EQ(*bin::pack(*d), raw);
}

TEST(GfxObjDegradeInfo, FailuresNameTheirFields) {
  const auto raw = two_levels();
  kestrine_test::expect_every_truncation_fails_with_eof(raw, [](auto b) { return GfxObjDegradeInfo::unpack(b); });
  struct Case {
    std::size_t length;
    std::vector<std::string> contexts;
  };
  // The file has an 8-byte header and 20 bytes per level. Cuts at 30 and 46 therefore fall in the
  // first and last field of the second level, where both the level's field and the outer list must
  // be named.
  const Case cases[] = {
      {2, {"'id' in GfxObjDegradeInfo"}},
      {6, {"'num_degrades' in GfxObjDegradeInfo"}},
      {8 + 20 + 2, {"'gfx_obj_id' in GfxObjInfo", "'degrades' in GfxObjDegradeInfo"}},
      {8 + 20 + 18, {"'max_dist' in GfxObjInfo", "'degrades' in GfxObjDegradeInfo"}},
  };
  for (const auto& c : cases) {
    auto d = GfxObjDegradeInfo::unpack(std::span(raw.data(), c.length));
    ASSERT_FALSE(d);
    const auto text = d.error().to_string();
    for (const auto& ctx : c.contexts) EXPECT_NE(text.find("While parsing field " + ctx), std::string::npos) << text;
  }
  // A count far beyond the data.
  auto wild = raw;
  // Byte 7 is the top byte of the little-endian count, which turns 2 into 0x7F000002.
  wild[7] = 0x7F;
  kestrine_test::expect_wild_count_fails_small(wild, [](auto b) { return GfxObjDegradeInfo::unpack(b); });
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(GfxObjDegradeInfo, SharedRecordChecks) {
  kestrine_test::expect_record_checks<GfxObjDegradeInfo>(*kestrine_common::bin::pack(GfxObjDegradeInfo{0x11000001, 1, {GfxObjInfo{0x01000001, 1, 0.0f, 10.0f, 100.0f}}}));
}
