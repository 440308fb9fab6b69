/*
 * Checks palette sets, an id and a count followed by that many palette ids, by parsing them,
 * packing them back and cutting them short.
 */
#include "kestrine_dat/file_type/palette_set.hpp"

#include <gtest/gtest.h>

#include "record_checks.hpp"

#include "le_bytes.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

TEST(PaletteSet, Parses) {
  // The ids are deliberately not in ascending order, 0x040005F2 being last, so the comparison
  // below also shows that file order is kept.
  const Bytes bytes = le(0x0F000001u, 4u, 0x040005F3u, 0x040005F4u, 0x040005F5u, 0x040005F2u);
  auto s = PaletteSet::unpack(bytes);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->num_palettes, 4u);
  EXPECT_EQ(s->palettes, (std::vector<kestrine_common::FileId>{0x040005F3, 0x040005F4, 0x040005F5, 0x040005F2}));
  EXPECT_EQ(kestrine_common::bin::pack(*s), bytes);
}

TEST(PaletteSet, ShortReadsNameTheField) {
  // The data ends inside the id, right after the id, and twice after one palette when 2 or
  // 0xFFFFFFFF are promised. The huge count must give the same end-of-data context as the small
  // one.
  struct Case {
    Bytes bytes;
    const char* context;
  } cases[] = {
      {le(std::uint8_t{1}), "While parsing field 'id' in PaletteSet"},
      {le(1u), "While parsing field 'num_palettes' in PaletteSet"},
      {le(1u, 2u, 0x04000001u), "While parsing field 'palettes' in PaletteSet"},
      {le(1u, 0xFFFFFFFFu, 0x04000001u), "While parsing field 'palettes' in PaletteSet"},
  };
  for (const auto& c : cases) {
    auto s = PaletteSet::unpack(c.bytes);
    ASSERT_TRUE(kestrine_test::fails_saying(s, c.context));
  }
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(PaletteSet, SharedRecordChecks) {
  // The stored count is a field of its own and has to be given as 2 to match the two ids.
  kestrine_test::expect_record_checks<PaletteSet>(*kestrine_common::bin::pack(PaletteSet{0x0F000001, 2, {0x04000001, 0x04000002}}));
}
