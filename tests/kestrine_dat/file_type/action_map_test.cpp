/*
 * Checks the binary layout of ActionMap by spelling out its bytes with le(), reading them and
 * packing the result again. The cases run from an empty map through nested tables to cut data and
 * a negative count, and end with the shared record checks.
 */
#include "kestrine_dat/file_type/action_map.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;

namespace {
// le() writes each argument at the width of its type, so a bare number would take four bytes where
// the layout has one.
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }
}  // namespace

TEST(ActionMap, TheEmptyMapIsReadByItsLayout) {
  // id, an empty table (ignored byte, count 0), the string table id, an empty table.
  const auto bytes = le(0x26000000u, u8(0), u8(0), 0x23000005u, u8(0), u8(0));
  ASSERT_EQ(bytes.size(), 12u);
  bin::Reader r(bytes);
  auto a = ActionMap::read_le(r);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->id, 0x26000000u);
  EXPECT_TRUE(a->input_maps.empty());
  EXPECT_EQ(a->string_table_id, 0x23000005u);
  EXPECT_TRUE(a->conflicting_maps.empty());
  EXPECT_EQ(r.pos(), 12u);
}

TEST(ActionMap, AnEntryValueIsTwentyNineBytes) {
  // One flag byte and seven 32-bit values make 1 + 7 * 4 = 29 bytes.
  const auto value = [](std::uint8_t flags, std::uint32_t first) {
    return le(flags, first, 2u, 3u, 4u, 5u, 6u, 0xFFFFFFFFu);
  };
  ASSERT_EQ(value(1, 1).size(), 29u);
  // 0x55 sits in the inner table's ignored byte, so a nonzero value there must not disturb
  // reading.
  const auto inner = le(u8(0x55), u8(2), 0x10u, value(1, 100), 0x11u, value(2, 200));
  EXPECT_EQ(inner.size(), 2u + 2u * (4u + 29u));
  const auto bytes = le(0x26000000u, u8(0), u8(1), 7u, inner, 0x23000005u, u8(0), u8(1), 7u, 9u, 2, 8u, 9u);
  bin::Reader r(bytes);
  auto a = ActionMap::read_le(r);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(r.pos(), bytes.size());
  const auto& actions = a->input_maps.at(7);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions.at(0x11).flags, 2);
  EXPECT_EQ(actions.at(0x11).values, (std::array<std::uint32_t, 7>{200, 2, 3, 4, 5, 6, 0xFFFFFFFF}));
  EXPECT_EQ(a->conflicting_maps.at(7).value, 9u);
  EXPECT_EQ(a->conflicting_maps.at(7).map_ids, (std::vector<std::uint32_t>{8, 9}));
  // The ignored bytes are written as zeros.
  auto packed = bin::pack(*a);
  ASSERT_TRUE(packed);
  auto expected = bytes;
  // Index 10 is the 0x55: four bytes of id, two of outer table header and four for the key 7 come
  // before it.
  expected[4 + 2 + 4] = 0;
  EXPECT_EQ(*packed, expected);
}

TEST(ActionMap, FailuresAreBareAndNegativeCountsRefused) {
  // Cut inside an action's values and inside a conflicting map's ids: the plain end of data,
  // with no context from any of the map's records.
  const Bytes cuts[] = {
      le(0x26000000u, u8(0), u8(1), 7u, u8(0), u8(1), 0x10u, u8(1)),
      le(0x26000000u, u8(0), u8(1), 7u, u8(0), u8(1), 0x10u, u8(1), 1u, 2u),
      le(0x26000000u, u8(0), u8(0), 0x23000005u, u8(0), u8(1), 7u, 9u, 2, 8u),
  };
  // The cuts fall right after the flags, after two of the seven values, and after one of the two
  // promised ids.
  for (const auto& bytes : cuts) {
    auto cut = bin::unpack<ActionMap>(bytes);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is_eof());
    EXPECT_TRUE(cut.error().contexts().empty()) << cut.error().to_string();
  }
  // No ids follow the -3, so getting this message and not an end of data shows that the sign is
  // checked before any id is read.
  auto negative = bin::unpack<ActionMap>(le(0x26000000u, u8(0), u8(0), 0x23000005u, u8(0), u8(1), 7u, 9u, -3));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "negative count");
}

TEST(ActionMap, SharedRecordChecks) {
  ActionMap a;
  a.id = 0x26000000;
  a.input_maps[1][0x10] = ActionMapValue{1, {1, 2, 3, 4, 5, 6, 7}};
  // An action table without entries is kept under its key, so the checks also cover an empty inner
  // table.
  a.input_maps[2] = {};
  a.string_table_id = 0x23000005;
  a.conflicting_maps[1] = ConflictingMap{3, {2}};
  kestrine_test::expect_record_checks<ActionMap>(*bin::pack(a));
}
