/*
 * Checks a mapper made of four maps, ids and names for server and client, each stored behind its
 * own tag byte. The smallest file and the name encoding are pinned by hand-built bytes; the filled
 * mapper goes through pack and back.
 */
#include "kestrine_dat/file_type/did_mapper.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;

TEST(DidMapper, TheSmallestMapperIsTwelveBytes) {
  // After the 4-byte id, each map is a tag of 1 and a count of 0, two bytes apiece.
  const auto bytes = le(0x25000000u, std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{0},
                        std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{0});
  ASSERT_EQ(bytes.size(), 12u);
  bin::Reader r(bytes);
  auto m = DidMapper::read_le(r);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->id, 0x25000000u);
  EXPECT_TRUE(m->server_enum_to_id.empty() && m->server_enum_to_name.empty() && m->client_enum_to_id.empty() &&
              m->client_enum_to_name.empty());
  EXPECT_EQ(m->client_name_tag, 1);
  EXPECT_EQ(r.pos(), 12u);
  EXPECT_EQ(bin::pack(*m), bytes);
}

TEST(DidMapper, ReadsFourMapsAndTheirTags) {
  // The tags 1 to 4 differ so that a swapped pair shows. The name of 200 characters needs more
  // than seven bits of length and so takes the two-byte form.
  DidMapper m{0x25000001, 1, {{1, 0x0E000002}, {2, 0x0E000004}}, 2, {{1, "CharGen"}}, 3, {{9, 0x06000001}}, 4,
              {{9, "Icon"}, {10, std::string(200, 'z')}}};
  const auto bytes = *bin::pack(m);
  bin::Reader r(bytes);
  auto back = DidMapper::read_le(r);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->server_enum_to_id, m.server_enum_to_id);
  EXPECT_EQ(back->server_enum_to_name, m.server_enum_to_name);
  EXPECT_EQ(back->client_enum_to_id, m.client_enum_to_id);
  EXPECT_EQ(back->client_enum_to_name, m.client_enum_to_name);
  EXPECT_EQ((std::array{back->server_id_tag, back->server_name_tag, back->client_id_tag, back->client_name_tag}),
            (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(r.pos(), bytes.size());
  kestrine_test::expect_record_checks<DidMapper>(bytes);
}

TEST(DidMapper, NamesAreByteCountedTexts) {
  // The top bit of the first byte marks a two-byte length: (0x80 & 0x7F) << 8 | 0x81 = 129
  // characters. The reader must stop at 2 + 129 = 0x83, before the 0xFF.
  const auto bytes = le(std::uint8_t{0x80}, std::uint8_t{0x81}, Bytes(0x81, 'a'), std::uint8_t{0xFF});
  bin::Reader r(bytes);
  auto s = did_mapper::read_pstring_byte(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, std::string(0x81, 'a'));
  EXPECT_EQ(r.pos(), 0x83u);
  const auto head = std::span<const std::uint8_t>(bytes).first(40);
  bin::Reader short_reader(head);
  auto cut = did_mapper::read_pstring_byte(short_reader);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_eof());
  // A failed read puts the reader back before the length, not after it.
  EXPECT_EQ(short_reader.pos(), 0u);
}
