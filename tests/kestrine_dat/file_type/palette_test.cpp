#include "kestrine_dat/file_type/palette.hpp"

#include <gtest/gtest.h>

#include "record_checks.hpp"

#include "le_bytes.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

TEST(Palette, Parses) {
  auto p = Palette::unpack(le(0x04001234u, 3u, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, 0x04001234u);
  EXPECT_EQ(p->colors, (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00}));
}

TEST(Palette, CountsBeyondTheDataFail) {
  // Includes counts of 2^31 and more: they end at the data, with the field named.
  for (std::uint32_t count : {3u, 0x80000000u, 0xFFFFFFFFu}) {
    auto p = Palette::unpack(le(0x04001234u, count, 0xFFFFFFFFu, 0xFFFF0000u));
    ASSERT_FALSE(p) << count;
    EXPECT_TRUE(p.error().is_eof());
    EXPECT_NE(p.error().to_string().find("While parsing field 'colors' in Palette"), std::string::npos);
  }
  auto p = Palette::unpack(le(std::uint16_t{4}));
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().to_string().find("While parsing field 'id' in Palette"), std::string::npos);
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(Palette, SharedRecordChecks) {
  kestrine_test::expect_record_checks<Palette>(*kestrine_common::bin::pack(Palette{0x04000001, {0xFF102030, 0x80FFFFFF}}));
}
