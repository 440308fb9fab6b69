// The world's calendar: when time began, the length of days and years, the named times of day,
// the weekdays and the seasons. Part of the region file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_counts.hpp"

namespace kestrine_dat {

// A named part of the day, from `begin` (a fraction of the day) on.
struct TimeOfDay {
  float begin = 0;
  bool is_night = false;  // stored as 4 bytes; any non-zero value is night
  std::string name;

  static constexpr std::string_view record_name = "TimeOfDay";
  static constexpr bool field_contexts = false;  // the calendar's readers report plain end of data
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("begin", &TimeOfDay::begin), field<Bool<std::uint32_t>>("is_night", &TimeOfDay::is_night),
                      field<PascalString16Aligned>("name", &TimeOfDay::name)};
  }
};

// A named season, from day `begin` of the year on.
struct Season {
  std::uint32_t begin = 0;
  std::string name;

  static constexpr std::string_view record_name = "Season";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("begin", &Season::begin), field<PascalString16Aligned>("name", &Season::name)};
  }
  static kestrine_common::bin::BinResult<Season> unpack(kestrine_common::bin::Reader& r);
};

struct GameTime {
  double zero_time_of_year = 0;
  std::uint32_t zero_year = 0;
  float day_length = 0;
  std::uint32_t days_per_year = 0;
  std::string year_spec;
  std::vector<TimeOfDay> times_of_day;
  std::vector<std::string> days_of_week;
  std::vector<Season> seasons;

  static constexpr std::string_view record_name = "GameTime";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using Count = CountLe<std::uint32_t>;
    return std::tuple{field("zero_time_of_year", &GameTime::zero_time_of_year),
                      field("zero_year", &GameTime::zero_year),
                      field("day_length", &GameTime::day_length),
                      field("days_per_year", &GameTime::days_per_year),
                      field<PascalString16Aligned>("year_spec", &GameTime::year_spec),
                      field<List<Count>>("times_of_day", &GameTime::times_of_day),
                      field<List<Count, PascalString16Aligned>>("days_of_week", &GameTime::days_of_week),
                      field<List<Count>>("seasons", &GameTime::seasons)};
  }
  static kestrine_common::bin::BinResult<GameTime> unpack(kestrine_common::bin::Reader& r);
};

}  // namespace kestrine_dat
