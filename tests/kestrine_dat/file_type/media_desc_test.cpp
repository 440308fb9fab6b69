/*
 * Checks media descriptions, which hold the media type twice and then a payload chosen by that
 * type. Hand-built bytes cover reading and the errors for bad type words. A list of variants is
 * then packed, read back and cut short, and a last test covers the strings whose length counts
 * bytes.
 */
#include "kestrine_dat/file_type/media_desc.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_common::bin::Bytes;
using kestrine_test::le;
namespace bin = kestrine_common::bin;

TEST(MediaDesc, ReadsImagesPausesAndAnimations) {
  // Two type words, a file id and a draw mode make 16 bytes, and the reader must stop right there.
  const auto image = le(5u, 5u, 0x06001234u, 3u);
  bin::Reader r(image);
  auto m = MediaDesc::read_le(r);
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(std::holds_alternative<media::Image>(m->media));
  EXPECT_EQ(std::get<media::Image>(m->media).file_id, 0x06001234u);
  EXPECT_EQ(std::get<media::Image>(m->media).draw_mode, 3u);
  EXPECT_EQ(r.pos(), 16u);

  auto pause = bin::unpack<MediaDesc>(le(8u, 8u, 0.5f, 1.0f));
  ASSERT_TRUE(pause);
  EXPECT_EQ(std::get<media::Pause>(pause->media).duration, 0.5f);
  EXPECT_EQ(std::get<media::Pause>(pause->media).value_b, 1.0f);

  // The last word is the frame count, so an animation with no frames is valid input.
  auto empty = bin::unpack<MediaDesc>(le(3u, 3u, 1u, 2u, 0u));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<media::Animation>(empty->media).frames.empty());

  // The file name has its length, 5, in front of it. The flag byte is 2 and still reads as true.
  const auto movie = le(1u, 1u, std::uint8_t{5}, std::uint8_t{'i'}, std::uint8_t{'n'}, std::uint8_t{'t'},
                        std::uint8_t{'r'}, std::uint8_t{'o'}, std::uint8_t{2});
  auto mv = bin::unpack<MediaDesc>(movie);
  ASSERT_TRUE(mv);
  EXPECT_EQ(std::get<media::Movie>(mv->media).file_name, "intro");
  EXPECT_TRUE(std::get<media::Movie>(mv->media).flag);
}

TEST(MediaDesc, TypeErrorsHaveTheirTexts) {
  // The order of the checks shows in the third case: 0xFFFFFFFF and 0 differ, but the error is the
  // unknown type and not the mismatch, so the first word is validated before the two are compared.
  // Types 0 and 12 are known and agree, and fail only because they have no payload layout.
  struct Case {
    Bytes bytes;
    const char* message;
  } cases[] = {
      {le(8u, 5u), "MediaDesc duplicate-type mismatch: _media_type=0x00000008 but Type=0x00000005"},
      {le(13u, 13u), "unknown MediaType 0x0000000D"},
      {le(0xFFFFFFFFu, 0u), "unknown MediaType 0xFFFFFFFF"},
      {le(0u, 0u), "MediaDesc variant Undef not in VRX typeswitch \xE2\x80\x94 no documented wire layout"},
      {le(12u, 12u), "MediaDesc variant Stretch not in VRX typeswitch \xE2\x80\x94 no documented wire layout"},
  };
  for (const auto& c : cases) {
    auto m = bin::unpack<MediaDesc>(c.bytes);
    ASSERT_FALSE(m) << c.message;
    EXPECT_EQ(m.error().kind(), bin::BinError::Kind::Custom);
    EXPECT_EQ(m.error().message(), c.message);
  }
}

TEST(MediaDesc, EveryVariantRoundTripsAndTruncates) {
  const std::vector<MediaVariant> all = {
      media::Movie{"intro.bik", true}, media::Alpha{7},        media::Animation{1, 2, {3, 4}}, media::Cursor{1, 2, 3},
      media::Image{0x06000001, 2},     media::Jump{4, 5},      media::Message{6, 7},          media::Pause{0.25f, 2.0f},
      media::Sound{0x0A000001, 1},     media::State{8, 9},     media::Fade{1, 2, 3}};
  for (const auto& v : all) {
    // The type is derived from the variant held, so the type words and the payload agree.
    const MediaDesc m{media_type_of(v), v};
    auto bytes = bin::pack(m);
    ASSERT_TRUE(bytes);
    auto back = bin::unpack<MediaDesc>(*bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->media_type, media_type_of(v));
    EXPECT_EQ(bin::pack(*back), *bytes);
    kestrine_test::expect_record_checks<MediaDesc>(*bytes);
    // A cut payload is the end of data, not a list of the variants.
    kestrine_test::expect_every_truncation_fails_with_eof(
        *bytes, [](std::span<const std::uint8_t> b) { return bin::unpack<MediaDesc>(b); });
  }
}

TEST(MediaDesc, ByteCountedStrings) {
  // The length 0x82 is too large for one byte, so it takes two, 0x80 and 0x82. The reader must end
  // at 2 + 130 = 132 bytes, with no padding after the text.
  const auto bytes = le(std::uint8_t{0x80}, std::uint8_t{0x82}, Bytes(0x82, 'm'));
  bin::Reader r(bytes);
  auto s = read_pstring_byte_compressed(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 0x82u);
  EXPECT_EQ(r.pos(), bytes.size());
}
