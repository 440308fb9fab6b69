/*
 * Feeds hand-built string tables to the reader and checks the decoded texts, variables and flags.
 * Texts are stored as 16-bit units and come out as UTF-8, so the helpers write the stored form
 * while the expectations use ordinary strings. One fixed two-entry table serves the plain read,
 * the byte order test and the shared checks.
 */
#include "kestrine_dat/file_type/string_table.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;

namespace {

// Widens each character to a little-endian 16-bit unit by adding a zero high byte, which is
// correct for ASCII input only.
Bytes utf16(std::string_view ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// The two key names of the key-name table.
Bytes key_names() {
  // The byte before each text counts 16-bit units, not bytes: 8 for "Left Alt", which takes 16
  // bytes. The header is 10 bytes and the entries 34 and 36, 80 in total.
  return le(0x2300000Au, 1u, std::uint8_t{0}, std::uint8_t{2},
            // entry 1
            0x014152D5u, 0u, 1u, std::uint8_t{8}, utf16("Left Alt"), 0u, std::uint8_t{0},
            // entry 2
            0x04CD833Cu, 0u, 1u, std::uint8_t{9}, utf16("Left Ctrl"), 0u, std::uint8_t{0});
}

}  // namespace

TEST(StringTable, ReadsTheKeyNames) {
  const auto bytes = key_names();
  ASSERT_EQ(bytes.size(), 80u);
  auto t = StringTable::unpack(bytes);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->id, 0x2300000Au);
  EXPECT_EQ(t->header_value, 1u);
  ASSERT_EQ(t->entries.size(), 2u);
  const auto& alt = t->entries.at(0x014152D5);
  EXPECT_EQ(alt.strings, std::vector<std::string>{"Left Alt"});
  EXPECT_TRUE(alt.variables.empty());
  EXPECT_FALSE(alt.is_var_name_table_worth_packing);
  EXPECT_EQ(t->entries.at(0x04CD833C).strings, std::vector<std::string>{"Left Ctrl"});
  EXPECT_EQ(bin::pack(*t), bytes);
}

TEST(StringTable, TextsVariablesAndRepeatedKeys) {
  // A lone high surrogate reads as U+FFFD; two texts and variables; the later of two equal keys
  // wins.
  const auto bytes = le(0x23000001u, 7u, std::uint8_t{0}, std::uint8_t{2},
                        5u, 3u, 2u, std::uint8_t{2}, le(std::uint16_t{'A'}, std::uint16_t{0xD800}),
                        std::uint8_t{1}, utf16("B"), 2u, 0x10u, 0x11u, std::uint8_t{2},
                        5u, 4u, 1u, std::uint8_t{1}, utf16("C"), 0u, std::uint8_t{0});
  auto t = StringTable::unpack(bytes);
  ASSERT_TRUE(t) << t.error().to_string();
  ASSERT_EQ(t->entries.size(), 1u);
  EXPECT_EQ(t->entries.at(5).strings, std::vector<std::string>{"C"});
  EXPECT_EQ(t->entries.at(5).entry_value, 4u);

  // The second entry is 20 bytes long, so 5 of them remain: its key and one byte of the next word.
  auto first = StringTable::unpack(std::span(bytes).first(bytes.size() - 15));
  ASSERT_FALSE(first);  // the count says two entries
  // The first entry again, now alone with a count of 1, since the repeated key hid it above.
  const auto one = le(0x23000001u, 7u, std::uint8_t{0}, std::uint8_t{1}, 5u, 3u, 2u, std::uint8_t{2},
                      le(std::uint16_t{'A'}, std::uint16_t{0xD800}), std::uint8_t{1}, utf16("B"), 2u, 0x10u,
                      0x11u, std::uint8_t{2});
  auto o = StringTable::unpack(one);
  ASSERT_TRUE(o) << o.error().to_string();
  const auto& e = o->entries.at(5);
  EXPECT_EQ(e.strings, (std::vector<std::string>{"A\xEF\xBF\xBD", "B"}));
  EXPECT_EQ(e.variables, (std::vector<std::uint32_t>{0x10, 0x11}));
  // The closing byte is 2 here and still reads as true; 0 reads as false.
  EXPECT_TRUE(e.is_var_name_table_worth_packing);
}

TEST(StringTable, BigEndianIsRefusedBeforeReading) {
  const auto bytes = key_names();
  bin::Reader r(bytes);
  kestrine_test::expect_big_endian_refused<StringTable>(r);
  // The same reader is used again, so the refusal must leave it at the start for this read to
  // succeed and end at 80.
  auto little = StringTable::read(r, std::endian::little);
  ASSERT_TRUE(little);
  EXPECT_EQ(r.pos(), 80u);
}

TEST(StringTable, SharedRecordChecks) { kestrine_test::expect_record_checks<StringTable>(key_names()); }
