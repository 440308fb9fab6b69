/*
 * Builds contract tables byte by byte and checks that they parse and pack back unchanged. A
 * contract is its key, version and id, then eleven strings, then three positions; `STRINGS` and
 * `position` supply the last two groups in that order. The tests cover an empty table, a single
 * full contract with short reads of it, and a string too long for a 16-bit length.
 */
#include "kestrine_dat/file_type/contract_table.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

namespace {
void position(ByteBuilder& b, std::uint32_t cell, float x) {
  // 32 bytes: the cell id, an origin of (x, 2, 3) and an orientation of 1, 0, 0, 0. Only the cell
  // and x vary, which lets a test tell one position from another.
  b.u32(cell).f32(x).f32(2).f32(3).f32(1).f32(0).f32(0).f32(0);
}
const char* const STRINGS[] = {"Contract 1", "Description 1", "Description Progress 1", "NPC Start 1", "NPC End 1",
                               "Stamped 1",  "Started 1",     "Finished 1",             "Progress 1",  "Timer 1",
                               "Repeat Time 1"};
}  // namespace

TEST(ContractTable, EmptyAndShort) {
  const auto empty = ByteBuilder().u32(0x0E00001D).u16(0).u16(0).bytes();
  auto t = ContractTable::unpack(empty);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_TRUE(t->contracts.empty());
  // An empty table is 8 bytes, so 7 cuts the second u16 of the table header; the bare message
  // shows that no field context was added.
  auto short7 = ContractTable::unpack(std::span(empty.data(), 7));
  ASSERT_FALSE(short7);
  EXPECT_EQ(short7.error().to_string(), "failed to fill whole buffer");
}

TEST(ContractTable, OneContract) {
  ByteBuilder b;
  // After the two u16 values come the map key, the version and the contract id.
  b.u32(0x0E00001D).u16(1).u16(1).u32(1).u32(1).u32(1);
  for (const char* s : STRINGS) b.pstring16(s);
  position(b, 0xA9B40100, 1);
  position(b, 0xA9B40101, 2);
  position(b, 0xA9B40102, 3);
  auto t = ContractTable::unpack(b.bytes());
  ASSERT_TRUE(t) << t.error().to_string();
  ASSERT_EQ(t->contracts.size(), 1u);
  const auto& c = t->contracts.at(1);
  EXPECT_EQ(c.version, 1u);
  EXPECT_EQ(c.contract_id, 1u);
  EXPECT_EQ(c.contract_name, "Contract 1");
  EXPECT_EQ(c.description_progress, "Description Progress 1");
  EXPECT_EQ(c.questflag_repeat_time, "Repeat Time 1");
  EXPECT_EQ(c.location_npc_end.cell_id, 0xA9B40101u);
  EXPECT_EQ(c.location_quest_area.frame.origin.x, 3.0f);
  EXPECT_EQ(*bin::pack(*t), b.bytes());
  kestrine_test::expect_record_checks<ContractTable>(b.bytes());
  // A short read is the end of data; the table and its contracts add no field context (the
  // positions' own records name theirs).
  auto cut = ContractTable::unpack(std::span(b.bytes().data(), b.size() - 5));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_eof()) << cut.error().to_string();
  for (const auto& c : cut.error().contexts()) {
    EXPECT_NE(c.record, "ContractTable");
    EXPECT_NE(c.record, "Contract");
  }
}

TEST(ContractTable, StringOf65536Bytes) {
  const std::string longest(65536, 'q');
  ByteBuilder b;
  b.u32(0x0E00001D).u16(1).u16(1).u32(9).u32(1).u32(2);
  // A length that does not fit in the u16 is written as 0xFFFF followed by the real length as a
  // u32. The text then starts at offset 26 and ends at 65562, and align4 pads to 65564.
  b.u16(0xFFFF).u32(65536);
  for (char ch : longest) b.u8(static_cast<std::uint8_t>(ch));
  b.align4();
  // The long name is the first of the eleven strings, so ten short ones follow.
  for (int i = 1; i < 11; ++i) b.pstring16("x");
  for (int i = 0; i < 3; ++i) position(b, 1, 0);
  auto t = ContractTable::unpack(b.bytes());
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->contracts.at(9).contract_name, longest);
  EXPECT_EQ(t->contracts.at(9).description, "x");
  EXPECT_EQ(*bin::pack(*t), b.bytes());
}
