/*
 * Checks a record made of an id and one length-prefixed text, stored as Windows-1252 and held in
 * memory as UTF-8. The cases sit on both sides of the points where the length prefix grows.
 */
#include "kestrine_dat/file_type/language_string.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;

TEST(LanguageString, ReadsShortAndLongTexts) {
  struct Case {
    std::size_t length;
    // Up to 0x7F the length is one byte. Up to 0x3FFF it is two, high byte first with 0x80 added:
    // 0x3FFF gives BF FF. Above that, 0xC0 marks four bytes, with the low 16 bits little-endian:
    // 0x12345 gives C0 01 45 23.
    Bytes length_bytes;
  } cases[] = {
      {5, {5}},
      {0x80, {0x80, 0x80}},
      {0x3FFF, {0xBF, 0xFF}},
      {0x4000, {0xC0, 0x00, 0x00, 0x40}},
      {0x12345, {0xC0, 0x01, 0x45, 0x23}},
  };
  for (const auto& c : cases) {
    Bytes text(c.length, 'q');
    text[0] = 0xE9;  // Windows-1252 e acute
    text.back() = 0;  // zero bytes are kept
    const auto bytes = le(0x31000001u, c.length_bytes, text);
    auto s = LanguageString::unpack(bytes);
    ASSERT_TRUE(s) << c.length << ": " << s.error().to_string();
    EXPECT_EQ(s->id, 0x31000001u);
    // The length prefix counts stored bytes, so the value in memory is one byte longer than it.
    EXPECT_EQ(s->value.size(), c.length + 1) << c.length;  // e acute takes two bytes in UTF-8
    EXPECT_EQ(s->value.substr(0, 2), "\xC3\xA9");
    EXPECT_EQ(s->value.back(), '\0');
    EXPECT_EQ(bin::pack(*s), bytes) << c.length;
  }
}

TEST(LanguageString, BigEndianIsRefusedBeforeReading) {
  const auto bytes = le(0x31000001u, std::uint8_t{2}, std::uint8_t{'h'}, std::uint8_t{'i'});
  bin::Reader r(bytes, 0);
  kestrine_test::expect_big_endian_refused<LanguageString>(r);
  auto little = LanguageString::read(r, std::endian::little);
  ASSERT_TRUE(little);
  EXPECT_EQ(little->value, "hi");
}

TEST(LanguageString, SharedRecordChecks) {
  kestrine_test::expect_record_checks<LanguageString>(*bin::pack(LanguageString{0x31000002, "Welcome, traveller."}));
}
