/*
 * Checks the small texture-list record: its packed layout, which has no padding, and the field
 * named when input runs out. Literal bytes are unpacked and compared, and the full record is
 * packed back to the same bytes.
 */
#include "kestrine_dat/file_type/surface_texture.hpp"

#include <gtest/gtest.h>

#include "record_checks.hpp"

#include "le_bytes.hpp"
#include "test_support.hpp"

using namespace kestrine_dat;
using kestrine_test::le;
using kestrine_common::bin::Bytes;

TEST(SurfaceTexture, ParsesUnaligned) {
  // The single byte after two words puts the count at offset 9 and the ids at 13: 4 + 4 + 1 + 4 +
  // 12 = 25 bytes.
  const Bytes bytes = le(0x05001234u, 0u, std::uint8_t{0}, 3u, 0x06001000u, 0x06001001u, 0x06001002u);
  ASSERT_EQ(bytes.size(), 25u);
  auto s = SurfaceTexture::unpack(bytes);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->id, 0x05001234u);
  EXPECT_EQ(s->textures, (std::vector<kestrine_common::FileId>{0x06001000, 0x06001001, 0x06001002}));
  EXPECT_EQ(kestrine_common::bin::pack(*s), bytes);
}

TEST(SurfaceTexture, ShortReadsNameTheField) {
  // The last two cases promise more ids than follow, 2 and 0x80000000 against one, and both must
  // fail under the list's own field.
  struct Case {
    Bytes bytes;
    const char* context;
  } cases[] = {
      {le(1u, std::uint16_t{0}), "While parsing field 'unknown_int' in SurfaceTexture"},
      {le(1u, 0u), "While parsing field 'unknown_byte' in SurfaceTexture"},
      {le(1u, 0u, std::uint8_t{0}, 2u, 5u), "While parsing field 'textures' in SurfaceTexture"},
      {le(1u, 0u, std::uint8_t{0}, 0x80000000u, 5u), "While parsing field 'textures' in SurfaceTexture"},
  };
  for (const auto& c : cases) {
    auto s = SurfaceTexture::unpack(c.bytes);
    ASSERT_TRUE(kestrine_test::fails_saying(s, c.context));
  }
}

// Every cut names the field it falls in; wild values never allocate out of proportion.
TEST(SurfaceTexture, SharedRecordChecks) {
  SurfaceTexture s;
  s.id = 0x05000001;
  s.textures = {0x06000001, 0x06000002};
  kestrine_test::expect_record_checks<SurfaceTexture>(*kestrine_common::bin::pack(s));
}
