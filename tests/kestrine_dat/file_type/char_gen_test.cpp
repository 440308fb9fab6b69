/*
 * Checks the character creation table and the small records nested in it: packed ids,
 * sub-palettes, object descriptions and hair styles. A filled object is packed and read back as a
 * whole, while the smaller records are read from hand-built bytes so that their exact encoding is
 * pinned. Values that have no faithful encoding must be refused by the writer, since they would
 * come back as something else.
 */
#include "kestrine_dat/file_type/char_gen.hpp"

#include <gtest/gtest.h>

#include "byte_builder.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
using kestrine_test::ByteBuilder;
namespace bin = kestrine_common::bin;

namespace {

// The values reach both encodings of an id and the special colour count. 0x05012345 and 0x0100ABCD
// lie 0x8000 or more above their prefixes and need the long form, and 2048 colours are stored as a
// zero byte. The seed keeps descriptions in different places distinguishable.
ObjDesc some_obj_desc(std::uint32_t seed) {
  ObjDesc d;
  d.palette_id = 0x0400007E;
  d.subpalettes = {SubPalette{0x04001000u + seed, 24, 2048}, SubPalette{0x04020003, 0, 32}};
  d.texture_changes = {TextureChange{3, 0x05000100u + seed, 0x05012345}};
  d.anim_part_changes = {AnimPartChange{1, 0x01000001}, AnimPartChange{2, 0x0100ABCD}};
  return d;
}

CharGen some_char_gen() {
  CharacterGenGender g;
  g.name = "Male";
  g.scale = 100;
  g.setup_id = 0x02000001;
  g.motion_table_id = 0x09000001;
  g.base_obj_desc = some_obj_desc(1);
  g.hair_color_list = {0x0F000001};
  g.hair_style_list = {HairStyle{0x06000001, true, 0x02000002, some_obj_desc(2)}, HairStyle{0x06000002, false, 0, {}}};
  g.eye_strip_list = {EyeStrip{1, 2, some_obj_desc(3), {}}};
  g.nose_strip_list = {FaceStrip{4, {}}};
  g.headgear_list = {Gear{"Cap", 0x10000001, 7}};
  g.clothing_color_list = {1, 2};
  HeritageGroup h;
  h.name = "Highlander";
  h.attribute_credits = 330;
  h.primary_start_areas = {0};
  h.skills = {HeritageSkill{6, 10, 20}};
  h.templates = {CharacterTemplate{"Warden", 1, 2, 100, 90, 80, 70, 60, 50, {6, 7}, {21}}};
  h.genders[1] = g;
  // A negative key checks that gender keys keep their sign through a round trip.
  h.genders[-2] = g;
  CharGen c;
  c.id = CharGen::FILE_ID;
  c.starter_areas = {StarterArea{"Landing", {Position{0xA9B40100, Frame{{1, 2, 3}, {1, 0, 0, 0}}}}}};
  c.heritage_groups[1] = h;
  // A default group checks that empty names, lists and maps survive too.
  c.heritage_groups[5] = HeritageGroup{};
  return c;
}

}  // namespace

TEST(CharGen, RoundTripAndSharedRecordChecks) {
  const auto bytes = kestrine_test::expect_stable_bytes(some_char_gen(), [](auto b) { return bin::unpack<CharGen>(b); });
  kestrine_test::expect_record_checks<CharGen>(bytes);
  bin::Reader r(bytes);
  auto c = CharGen::read(r);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->heritage_groups.at(1).genders.at(-2).hair_style_list.at(0).obj_desc.subpalettes.at(0).num_colors, 2048u);
  EXPECT_EQ(c->starter_areas.at(0).locations.at(0).frame.origin.z, 3.0f);
  // These readers add no field contexts.
  auto cut = bin::unpack<CharGen>(std::span(bytes.data(), bytes.size() / 2));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_eof());
  EXPECT_TRUE(cut.error().contexts().empty()) << cut.error().to_string();
}

// A first half below 0x8000 is the whole offset from the prefix. Otherwise its low 14 bits go
// above a second half: 0x8001, 0x0002 gives 0x00010002. The prefix is added, not OR-ed, which the
// largest value shows: 0x3FFFFFFF + 0x05000000 = 0x44FFFFFF.
TEST(CharGen, PackedIdentifiers) {
  struct Case {
    kestrine_common::bin::Bytes raw;
    std::uint32_t id;
  } cases[] = {
      {ByteBuilder().u16(0x1234).bytes(), 0x05001234},
      {ByteBuilder().u16(0x8001).u16(0x0002).bytes(), 0x05010002},
      {ByteBuilder().u16(0xC001).u16(0x0002).bytes(), 0x05010002},  // bit 14 of the first half is dropped
      {ByteBuilder().u16(0x7FFF).bytes(), 0x05007FFF},
      {ByteBuilder().u16(0xBFFF).u16(0xFFFF).bytes(), 0x44FFFFFF},
  };
  for (const auto& c : cases) {
    bin::Reader r(c.raw);
    std::uint32_t id = 0;
    ASSERT_TRUE(PackedId<TEXTURE_ID_PREFIX>::read(r, id));
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(r.pos(), c.raw.size());
  }
  // Written in the short form where it fits, the long form otherwise; ids below the prefix or
  // too far above it are refused.
  for (std::uint32_t id : {0x05000000u, 0x05007FFFu, 0x05008000u, 0x05010002u, 0x44FFFFFFu}) {
    bin::Writer w;
    ASSERT_TRUE(PackedId<TEXTURE_ID_PREFIX>::write(w, id));
    // The last short id is 0x05007FFF; 0x05008000 has offset 0x8000, whose top bit would mark the
    // long form, so it takes 4 bytes.
    EXPECT_EQ(w.bytes().size(), id - TEXTURE_ID_PREFIX < 0x8000 ? 2u : 4u);
    bin::Reader r(w.bytes());
    std::uint32_t back = 0;
    ASSERT_TRUE(PackedId<TEXTURE_ID_PREFIX>::read(r, back));
    EXPECT_EQ(back, id);
  }
  // The first id lies one below the prefix. The second has offset 0x40000000, one more than 30
  // bits can hold.
  for (std::uint32_t id : {0x04FFFFFFu, 0x45000000u}) {
    bin::Writer w;
    EXPECT_FALSE(PackedId<TEXTURE_ID_PREFIX>::write(w, id)) << id;
  }
  // The top bit of 0x8001 promises a second half that is not there.
  auto short_read = bin::unpack<AnimPartChange>(ByteBuilder().u8(1).u16(0x8001).bytes());
  ASSERT_FALSE(short_read);
  EXPECT_TRUE(short_read.error().is_eof());
}

// Offset and colour count are each stored in one byte in units of 8, so 3 reads as 24. A colour
// byte of 0 stands for 256 units, hence 2048 colours, while an offset byte of 0 is simply 0.
TEST(CharGen, SubPaletteOffsetsAndColourCounts) {
  struct Case {
    std::uint8_t offset, colors;
    std::uint32_t want_offset, want_colors;
  } cases[] = {{3, 0, 24, 2048}, {0, 4, 0, 32}, {255, 255, 2040, 2040}};
  for (const auto& c : cases) {
    auto s = bin::unpack<SubPalette>(ByteBuilder().u16(0x0001).u8(c.offset).u8(c.colors).bytes());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sub_id, 0x04000001u);
    EXPECT_EQ(s->offset, c.want_offset);
    EXPECT_EQ(s->num_colors, c.want_colors);
    EXPECT_EQ(*bin::pack(*s), ByteBuilder().u16(0x0001).u8(c.offset).u8(c.colors).bytes());
  }
  // In order: an offset that is not a multiple of 8, an offset of 256 units that overflows its
  // byte, a count of 0 that would read back as 2048, and a count that is not a multiple of 8.
  for (auto bad : {SubPalette{0x04000001, 4, 8}, SubPalette{0x04000001, 2048, 8}, SubPalette{0x04000001, 0, 0},
                   SubPalette{0x04000001, 0, 12}}) {
    EXPECT_FALSE(bin::pack(bad)) << bad.offset << " " << bad.num_colors;
  }
}

TEST(CharGen, ObjDescAlignmentAndPaletteBlock) {
  // At a multiple of 4 with counts 0, 0, 0: exactly 4 bytes.
  const auto empty = ByteBuilder().u8(0x11).u8(0).u8(0).u8(0).u32(0xDEADBEEF).bytes();
  bin::Reader r(empty);
  auto d = ObjDesc::read(r);
  ASSERT_TRUE(d);
  EXPECT_EQ(r.pos(), 4u);
  EXPECT_FALSE(d->palette_id);
  // A palette count of 0 reads no palette id, whatever follows.
  EXPECT_TRUE(d->subpalettes.empty());
  // Started off a multiple of 4, it first aligns; after its lists it aligns again.
  ByteBuilder b;
  b.u8(0xAA).u8(0).u8(0).u8(0);  // alignment from offset 1
  // After the 0x11 byte come the counts of sub-palettes, texture changes and part changes. The
  // palette id precedes the first sub-palette and is present only when there is one. The lists end
  // at 4 + 4 + 6 + 7 = 21, so three bytes of padding lead to 24.
  b.u8(0x11).u8(1).u8(1).u8(0);
  b.u16(0x007E).u16(0x1000).u8(1).u8(2);
  b.u8(5).u16(0x0100).u16(0x8001).u16(0x2345);
  b.u8(0).u8(0).u8(0);  // to 24
  // The reader starts at offset 1, so the three zero bytes after 0xAA are skipped as alignment.
  bin::Reader r2(b.bytes(), 1);
  auto p = ObjDesc::read(r2);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(r2.pos(), 24u);
  EXPECT_EQ(p->palette_id, 0x0400007Eu);
  ASSERT_EQ(p->subpalettes.size(), 1u);
  EXPECT_EQ(p->subpalettes[0].sub_id, 0x04001000u);
  EXPECT_EQ(p->subpalettes[0].offset, 8u);
  EXPECT_EQ(p->subpalettes[0].num_colors, 16u);
  ASSERT_EQ(p->texture_changes.size(), 1u);
  EXPECT_EQ(p->texture_changes[0].part_index, 5);
  EXPECT_EQ(p->texture_changes[0].old_texture, 0x05000100u);
  EXPECT_EQ(p->texture_changes[0].new_texture, 0x05012345u);
  // A palette id without sub-palettes would not read back: refused.
  ObjDesc odd;
  odd.palette_id = 0x04000001;
  EXPECT_FALSE(bin::pack(odd));
}

TEST(CharGen, ReadExactCountVec) {
  // There is no count in these bytes; the caller supplies it. The two items take 3 and 5 bytes
  // because the second id uses the long form, and asking for a third item runs out of data.
  const auto raw = ByteBuilder().u8(1).u16(0x0005).u8(2).u16(0x8001).u16(0x0000).bytes();
  bin::Reader r(raw);
  auto parts = read_exact_count_vec<AnimPartChange>(r, 2);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].part_id, 0x01000005u);
  EXPECT_EQ((*parts)[1].part_id, 0x01010000u);
  bin::Reader short_r(raw);
  EXPECT_FALSE(read_exact_count_vec<AnimPartChange>(short_r, 3));
}

TEST(CharGen, BaldIsExactlyOne) {
  const std::pair<int, bool> cases[] = {{0, false}, {1, true}, {2, false}, {255, false}};
  for (auto [byte, bald] : cases) {
    // The fixed fields end at byte 9, so the first three zeros align the object description to 12
    // and the last four are its empty header. Only the byte under test changes.
    auto h = bin::unpack<HairStyle>(ByteBuilder().u32(1).u8(static_cast<std::uint8_t>(byte)).u32(2).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).bytes());
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(h->bald, bald) << byte;
  }
}

TEST(CharGen, EmptySmartListsAndReservedBytes) {
  // id, 4 reserved bytes, no starter areas, 1 reserved byte, no heritages.
  const auto raw = ByteBuilder().u32(CharGen::FILE_ID).u32(0xFFFFFFFF).u8(0).u8(0x7F).u8(0).bytes();
  auto c = bin::unpack<CharGen>(raw);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_TRUE(c->starter_areas.empty());
  EXPECT_TRUE(c->heritage_groups.empty());
}
