/*
 * Checks the GameTime record and the TimeOfDay and Season records it holds, both alone and as part
 * of a whole calendar. Strings here carry a u16 length, and the two smaller records end with
 * padding to a multiple of 4, which a reader must consume for the next record to line up. The
 * calendar helper supplies the sample that the round trip and the shared record checks pack.
 */
#include "kestrine_dat/file_type/game_time.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

namespace {

GameTime calendar() {
  GameTime t;
  t.zero_time_of_year = 3600.5;
  t.zero_year = 10;
  t.day_length = 7620.0f;
  t.days_per_year = 360;
  t.year_spec = "P.Y.";
  t.times_of_day = {TimeOfDay{0.0f, true, "Darktide"}, TimeOfDay{0.25f, false, "Dawnsong"},
                    TimeOfDay{0.75f, true, "Gloaming"}};
  // Name lengths of 11, 8 and 1 keep the strings from sharing one size, so a reader that assumed a
  // fixed length would go wrong.
  t.days_of_week = {"Morningthaw", "Solclaim", "X"};
  t.seasons = {Season{0, "Snowreap"}, Season{90, "Coldeve"}};
  return t;
}

}  // namespace

TEST(GameTime, TimeOfDayIsSixteenBytesWithItsPadding) {
  // 4 + 4 + 2 + 5 is 15 bytes, so one byte of padding completes the 16.
  const auto bytes = le(0.5f, 1u, std::uint16_t{5}, Bytes{'N', 'i', 'g', 'h', 't'}, std::uint8_t{0});
  ASSERT_EQ(bytes.size(), 16u);
  bin::Reader r(bytes);
  auto t = bin::read<TimeOfDay>(r);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->begin, 0.5f);
  EXPECT_TRUE(t->is_night);
  EXPECT_EQ(t->name, "Night");
  EXPECT_EQ(r.pos(), 16u);
  EXPECT_EQ(*bin::pack(*t), bytes);
}

TEST(GameTime, AnyNonZeroNightValueIsNight) {
  for (std::uint32_t v : {1u, 2u, 0x80000000u, 0xFFFFFFFFu}) {
    // The first u16 is an empty name's length. It ends at byte 10, and the second u16 is the
    // padding up to 12.
    auto t = bin::unpack<TimeOfDay>(le(0.0f, v, std::uint16_t{0}, std::uint16_t{0}));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->is_night) << v;
  }
  auto day = bin::unpack<TimeOfDay>(le(0.0f, 0u, std::uint16_t{0}, std::uint16_t{0}));
  ASSERT_TRUE(day);
  EXPECT_FALSE(day->is_night);
}

TEST(GameTime, ReadsBackWhatItWrites) {
  const auto bytes = *bin::pack(calendar());
  bin::Reader r(bytes);
  auto t = GameTime::unpack(r);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(r.pos(), bytes.size());
  EXPECT_EQ(t->zero_time_of_year, 3600.5);
  EXPECT_EQ(t->days_per_year, 360u);
  ASSERT_EQ(t->times_of_day.size(), 3u);
  EXPECT_EQ(t->times_of_day[1].name, "Dawnsong");
  // A second calendar() call gives the expected list, so the names aren't repeated here.
  EXPECT_EQ(t->days_of_week, calendar().days_of_week);
  ASSERT_EQ(t->seasons.size(), 2u);
  EXPECT_EQ(t->seasons[1].begin, 90u);
  EXPECT_EQ(t->seasons[1].name, "Coldeve");
  EXPECT_EQ(*bin::pack(*t), bytes);
}

TEST(GameTime, SeasonReadsAlone) {
  // 4 + 2 + 4 is 10 bytes, and the last u16 pads the record to 12.
  const auto bytes = le(91u, std::uint16_t{4}, Bytes{'S', 'e', 'e', 'd'}, std::uint16_t{0});
  bin::Reader r(bytes);
  auto s = Season::unpack(r);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->begin, 91u);
  EXPECT_EQ(s->name, "Seed");
  EXPECT_EQ(r.pos(), 12u);
}

TEST(GameTime, SharedRecordChecks) {
  kestrine_test::expect_record_checks<GameTime>(*bin::pack(calendar()));
  // TimeOfDay is also run alone, so its cuts are checked without a GameTime around them.
  kestrine_test::expect_record_checks<TimeOfDay>(*bin::pack(TimeOfDay{0.5f, true, "Night"}));
}
