/*
 * Checks how an EnumMapper is read from little-endian bytes and packed again. Hand-built byte
 * strings pin the layout, and a packed value then feeds the shared record checks. Reading goes
 * through a bin::Reader, which lets a test also see where it stopped.
 */
#include "kestrine_dat/file_type/enum_mapper.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;

namespace {
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
}  // namespace

TEST(EnumMapper, ReadsNamesByValue) {
  const auto bytes = le(0x22000001u, 0u, std::uint8_t{1}, std::uint8_t{2}, 0u, std::uint8_t{7}, text("Invalid"), 1u,
                        std::uint8_t{2}, text("OK"));
  bin::Reader r(bytes);
  auto m = EnumMapper::read_le(r);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->id, 0x22000001u);
  EXPECT_EQ(m->map_tag, 1);
  EXPECT_EQ(m->id_to_name, (std::map<std::uint32_t, std::string>{{0, "Invalid"}, {1, "OK"}}));
  EXPECT_EQ(r.pos(), bytes.size());
  EXPECT_EQ(bin::pack(*m), bytes);
}

TEST(EnumMapper, RepeatedValuesKeepTheLastNameAndLongNamesReadWhole) {
  // 0x90 is 144, too long for a one-byte length, so the length below takes two bytes, 0x80 then
  // 0x90, with the top bit of the first marking the longer form.
  const std::string long_name(0x90, 'n');
  const auto bytes = le(0x22000002u, 9u, std::uint8_t{0}, std::uint8_t{2}, 4u, std::uint8_t{0x80},
                        std::uint8_t{0x90}, text(long_name), 4u, std::uint8_t{1}, text("x"));
  bin::Reader r(bytes);
  auto m = EnumMapper::read_le(r);
  ASSERT_TRUE(m) << m.error().to_string();
  // Value 4 is stored twice and the later name wins. The 144 characters before it must still be
  // consumed exactly, or the second entry would be read from the wrong place.
  EXPECT_EQ(m->id_to_name, (std::map<std::uint32_t, std::string>{{4, "x"}}));
  const auto long_one = le(0x22000002u, 9u, std::uint8_t{0}, std::uint8_t{1}, 4u, std::uint8_t{0x80},
                           std::uint8_t{0x90}, text(long_name));
  bin::Reader r2(long_one);
  EXPECT_EQ(EnumMapper::read_le(r2)->id_to_name.at(4), long_name);
}

TEST(EnumMapper, TruncationsAreEndOfDataWithoutContexts) {
  const auto bytes = *bin::pack(EnumMapper{0x22000003, 2, 1, {{0, "Axe"}, {7, "Sword"}}});
  kestrine_test::expect_record_checks<EnumMapper>(bytes);
  // Two u32s, the tag byte and the count byte make 10, so this cut falls just before the first
  // value.
  auto cut = bin::unpack<EnumMapper>(std::span(bytes).first(10));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().contexts().empty());
}
