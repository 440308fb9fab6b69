/*
 * Checks clothing records from the inside out: nested effects and sub-palettes are first read
 * alone from small byte strings, then inside a whole table. `object_effect` supplies the same 28
 * bytes to both levels, and `table` wraps them with one sub-palette effect to make the 76-byte
 * record used by the endianness and short-read tests. Those last tests rely on exact offsets, so a
 * change to either builder moves the cut points.
 */
#include "kestrine_dat/file_type/clothing.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

namespace {
kestrine_common::bin::Bytes object_effect() {
  // Index, model id, a count of 2, then two pairs of old and new texture ids: 12 + 16 = 28 bytes.
  return ByteBuilder().u32(9).u32(0x01004AA7).u32(2).u32(0x050003D5).u32(0x0500025F).u32(0x050003D4).u32(0x0500025E).bytes();
}
kestrine_common::bin::Bytes table() {
  ByteBuilder b;
  b.u32(0x10000001).u16(1).u16(8).u32(0x02001A18).u32(1).raw(object_effect());
  // After key 0x2A and one more u32 come a sub-palette count of 1, a range count of 1, the range
  // (0, 8) and last the palette set.
  b.u16(1).u16(8).u32(0x2A).u32(0x06006000).u32(1).u32(1).u32(0).u32(8).u32(0x0F000001);
  return b.bytes();
}
}  // namespace

TEST(ClothingTable, ObjectEffects) {
  auto e = bin::unpack<CloObjectEffect>(object_effect());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->index, 9u);
  EXPECT_EQ(e->model_id, 0x01004AA7u);
  ASSERT_EQ(e->clo_texture_effects.size(), 2u);
  EXPECT_EQ(e->clo_texture_effects[0].old_texture, 0x050003D5u);
  EXPECT_EQ(e->clo_texture_effects[0].new_texture, 0x0500025Fu);
  EXPECT_EQ(e->clo_texture_effects[1].old_texture, 0x050003D4u);
  EXPECT_EQ(e->clo_texture_effects[1].new_texture, 0x0500025Eu);

  ByteBuilder b;
  // The first u16 is the number of entries; the 8 after it does not count them, as the sub-palette
  // table here is empty.
  b.u32(0x10000001).u16(1).u16(8).u32(0x02001A18).u32(1).raw(object_effect()).u16(0).u16(8);
  auto t = bin::unpack<ClothingTable>(b.bytes());
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->clothing_base_effects.at(0x02001A18).clo_object_effects.at(0).model_id, 0x01004AA7u);
  EXPECT_TRUE(t->clothing_sub_pal_effects.empty());
}

TEST(ClothingTable, SubPalettePaletteSetComesLast) {
  auto p = bin::unpack<CloSubPalette>(ByteBuilder().u32(1).u32(0).u32(8).u32(0x0F0004AB).bytes());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->palette_set, 0x0F0004ABu);
  ASSERT_EQ(p->ranges.size(), 1u);
  EXPECT_EQ(p->ranges[0].num_colors, 8u);
}

TEST(ClothingTable, LittleEndianOnly) {
  const auto bytes = table();
  bin::Reader r(bytes);
  kestrine_test::expect_big_endian_refused<ClothingTable>(r);
  // The same reader is used again, so this succeeds only if the refused read left it at the start.
  auto little = ClothingTable::read(r, std::endian::little);
  ASSERT_TRUE(little) << little.error().to_string();
  EXPECT_EQ(little->clothing_sub_pal_effects.at(0x2A).clo_sub_palettes.at(0).palette_set, 0x0F000001u);
}

TEST(ClothingTable, ShortReadsAndSharedRecordChecks) {
  const auto bytes = table();
  kestrine_test::expect_record_checks<ClothingTable>(bytes);
  // Offsets in `table`: 12 is the object effect count, 16 the effect's index, 32 its first
  // new_texture, 68 num_colors and 72 palette_set. A cut at 34 thus leaves half of new_texture.
  // ClothingTable itself adds no context, which is why a cut inside the id expects an empty list.
  struct Case {
    std::size_t cut;
    std::vector<std::string> contexts;  // innermost first
  } cases[] = {
      {2, {}},
      {14, {"num_clo_object_effects' in ClothingBaseEffect"}},
      {18, {"index' in CloObjectEffect", "clo_object_effects' in ClothingBaseEffect"}},
      {34,
       {"new_texture' in CloTextureEffect", "clo_texture_effects' in CloObjectEffect",
        "clo_object_effects' in ClothingBaseEffect"}},
      {bytes.size() - 6, {"num_colors' in CloSubPaletteRange", "ranges' in CloSubPalette",
                          "clo_sub_palettes' in CloSubPalEffect"}},
      {bytes.size() - 2, {"palette_set' in CloSubPalette", "clo_sub_palettes' in CloSubPalEffect"}},
  };
  for (const auto& c : cases) {
    auto r = bin::unpack<ClothingTable>(std::span(bytes.data(), c.cut));
    ASSERT_FALSE(r) << c.cut;
    ASSERT_TRUE(r.error().is_eof());
    const auto& ctx = r.error().contexts();
    ASSERT_EQ(ctx.size(), c.contexts.size()) << r.error().to_string();
    for (std::size_t i = 0; i < ctx.size(); ++i) {
      EXPECT_EQ(ctx[i].field + "' in " + ctx[i].record, c.contexts[i]);
    }
  }
}
