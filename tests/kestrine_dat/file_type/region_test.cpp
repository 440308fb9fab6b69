/*
 * Builds region records both as bytes laid out by hand and as filled structs, then checks that
 * reading and writing agree with that layout. bare_head gives the front part that a region has
 * under any mask, and tests append a mask and parts to it with cat. The builders sky, sounds,
 * scenes and terrain feed both full_region and the joined bytes, so a value changed in one of them
 * reaches several tests. Many reads go through a bin::Reader, because its position afterwards
 * shows where the record ended.
 */
#include "kestrine_dat/file_type/region.hpp"

#include <gtest/gtest.h>

#include "le_bytes.hpp"
#include "record_checks.hpp"

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;
using bin::Bytes;
using kestrine_test::le;

namespace {

// Joins the pieces in the order given with nothing between them, so a piece has to bring its own
// alignment bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Everything of a region up to (not including) its parts mask: id 0x13000000, region 1,
// version 0, name "X", zero landscape values and height table, and a calendar of zeros with
// empty texts and lists.
Bytes bare_head() {
  // The name takes four bytes: a two-byte length of 1, the letter X and a zero that fills up to a
  // multiple of four. With the three words before it that makes 16 bytes.
  Bytes head = le(0x13000000u, 1u, 0u, std::uint16_t{1}, std::uint8_t{'X'}, std::uint8_t{0});
  // resize fills with zeros: 32 bytes of landscape values and 1024 of heights bring the 16 bytes
  // to 1072.
  head.resize(head.size() + 8 * 4 + 256 * 4, 0);
  // The calendar takes 36 bytes and ends in three list counts. WildCountsFailAtTheEndOfTheData
  // cuts off these last 12 bytes to put its own counts there, so they must stay last.
  const auto game_time = le(0.0, 0u, 0.0f, 0u, std::uint16_t{0}, std::uint16_t{0}, 0u, 0u, 0u);
  return cat({head, game_time});
}

SkyDesc sky() {
  SkyDesc s;
  s.tick_size = 1.5;
  s.light_tick_size = 2.5;
  DayGroup g;
  g.chance = 1.0f;
  g.name = "Clear";
  g.sky_objects = {SkyObject{0.25f, 0.75f, 0.0f, 3.14f, 0.1f, 0.2f, 0x01000123, 0, 0xCAFE},
                   SkyObject{0, 1, 0, 0, 0, 0, 0x02000001, 0x33000001, 0}};
  SkyTimeOfDay key;
  // The values run from 1 to 11, so values[10] must read back as 11 and a shift by one place would
  // show.
  for (std::size_t i = 0; i < key.values.size(); ++i) key.values[i] = static_cast<std::uint32_t>(i + 1);
  key.replacements = {SkyObjectReplace{{7, 8, 9, 10, 11, 12}}};
  // An empty keyframe follows the filled one. If the reader lost its alignment after the
  // replacement entry, this keyframe and the next day group would be read from the wrong place.
  g.sky_time_keyframes = {key, SkyTimeOfDay{}};
  s.day_groups = {g, DayGroup{0.5f, "Overcast", {}, {}}};
  return s;
}

SoundDesc sounds() {
  // The second table has no sounds and is still written with a count of zero. In the first table
  // the tests expect sound 0 to be continuous and sound 1 not to be.
  return SoundDesc{{AmbientSTBDesc{0x20000001, {AmbientSound{1, 0.5f, 0.0f, 1, 2}, AmbientSound{2, 0.25f, 0.1f, 3, 4}}},
                    AmbientSTBDesc{0x20000002, {}}}};
}

SceneDesc scenes() { return SceneDesc{{SceneType{0, {0x12000001, 0x12000002}}, SceneType{-1, {0x12000003}}}}; }

TerrainDesc terrain() {
  TerrainDesc t;
  t.terrain_types = {TerrainType{"Grassland", 0xFF00FF00, {0}}, TerrainType{"Dirt", 0xFF808000, {0, 1}}};
  t.land_surface_type = 1;
  t.base_tex_size = 512;
  // The maps hold the distinct numbers 1 to 8, so an entry that lands in the wrong list can be
  // told apart.
  t.corner_terrain_maps = {{1, 2}};
  t.side_terrain_maps = {{3, 4}, {5, 6}};
  t.road_maps = {{7, 8}};
  std::array<std::uint32_t, 11> tex{};
  tex[0] = 0x05000001;
  t.terrain_textures = {tex};
  return t;
}

Region full_region() {
  Region r;
  r.id = 0x13000000;
  r.region_number = 1;
  r.version = 3;
  r.name = "Sample Isles";
  for (std::size_t i = 0; i < r.land_defs.size(); ++i) r.land_defs[i] = static_cast<std::uint32_t>(i * 3);
  for (std::size_t i = 0; i < r.height_table.size(); ++i) r.height_table[i] = static_cast<float>(i) * 2.0f;
  r.game_time.day_length = 7620.0f;
  r.game_time.days_per_year = 360;
  r.game_time.times_of_day = {TimeOfDay{0.5f, true, "Night"}};
  r.game_time.days_of_week = {"One"};
  // These four bits have to match the four optional parts set below, or pack refuses the region.
  // Terrain has no bit here: it is read even under a mask of zero.
  r.parts_mask = HasSkyInfo | HasSoundInfo | HasSceneInfo | HasRegionMisc;
  r.sky_info = sky();
  r.sound_info = sounds();
  r.scene_info = scenes();
  r.terrain_info = terrain();
  r.region_misc = RegionMisc{1, 0x0600127D, 0x06000261, 4, 0x01000FDE, 0x01001612};
  return r;
}

// The sub-record packs to some bytes, which its reader reads to the end.
template <class T>
void expect_reads_back_whole(const T& record) {
  const auto bytes = *bin::pack(record);
  EXPECT_FALSE(bytes.empty()) << T::record_name;
  bin::Reader r(bytes);
  // This form of unpack moves r forward. Surplus bytes from the writer could still read back
  // without an error, but the position check would catch them.
  EXPECT_TRUE(T::unpack(r)) << T::record_name;
  EXPECT_EQ(r.pos(), bytes.size()) << T::record_name;
}

}  // namespace

TEST(Region, MaskZeroReadsTheTerrainOnlyAndEndsAtTheLastByte) {
  // After the zero mask come seven zero words of terrain: five empty list counts and the plain
  // values land_surface_type and base_tex_size.
  const auto bytes = cat({bare_head(), le(0u), Bytes(7 * 4, 0)});
  bin::Reader r(bytes);
  auto region = Region::unpack(r);
  ASSERT_TRUE(region) << region.error().to_string();
  EXPECT_EQ(r.pos(), bytes.size());
  EXPECT_EQ(region->id, 0x13000000u);
  EXPECT_EQ(region->region_number, 1u);
  EXPECT_EQ(region->name, "X");
  EXPECT_FALSE(region->sky_info);
  EXPECT_FALSE(region->sound_info);
  EXPECT_FALSE(region->scene_info);
  EXPECT_FALSE(region->region_misc);
  EXPECT_TRUE(region->terrain_info.terrain_types.empty());
  EXPECT_EQ(*bin::pack(*region), bytes);
  // Bytes after the record are left unread.
  auto longer = bytes;
  longer.resize(bytes.size() + 5, 0xEE);
  bin::Reader r2(longer);
  ASSERT_TRUE(Region::unpack(r2));
  EXPECT_EQ(r2.pos(), bytes.size());
}

TEST(Region, OptionalPartsFollowInTheirOwnOrderNotTheBits) {
  // Sky (0x10), sound (0x01), scene (0x02), terrain, misc (0x200); 0x4 and 0x100 mean nothing.
  const auto mask = HasSkyInfo | HasSoundInfo | HasSceneInfo | HasRegionMisc | 0x4u | 0x100u;
  // Going by bit value, sound and scene would come before sky, and the sky bytes here would be
  // taken for sound tables. The two meaningless bits must also be kept in the mask, or the byte
  // comparison at the end would fail.
  const auto bytes = cat({bare_head(), le(mask), *bin::pack(sky()), *bin::pack(sounds()), *bin::pack(scenes()),
                          *bin::pack(terrain()), le(1u, 0x0600127Du, 0x06000261u, 4u, 0x01000FDEu, 0x01001612u)});
  bin::Reader r(bytes);
  auto region = Region::unpack(r);
  ASSERT_TRUE(region) << region.error().to_string();
  EXPECT_EQ(r.pos(), bytes.size());
  ASSERT_TRUE(region->sky_info);
  ASSERT_EQ(region->sky_info->day_groups.size(), 2u);
  EXPECT_EQ(region->sky_info->day_groups[0].sky_objects[1].default_gfx_object_id >> 24, 0x02u);
  ASSERT_TRUE(region->sound_info);
  EXPECT_EQ(region->sound_info->stb_desc[0].stb_id, 0x20000001u);
  EXPECT_TRUE(region->sound_info->stb_desc[0].ambient_sounds[0].is_continuous());
  EXPECT_FALSE(region->sound_info->stb_desc[0].ambient_sounds[1].is_continuous());
  ASSERT_TRUE(region->scene_info);
  EXPECT_EQ(region->scene_info->scene_types[1].stb_index, -1);
  EXPECT_EQ(region->terrain_info.terrain_types[1].terrain_name, "Dirt");
  EXPECT_EQ(region->terrain_info.base_tex_size, 512u);
  ASSERT_TRUE(region->region_misc);
  EXPECT_EQ(region->region_misc->game_map_id, 0x0600127Du);
  EXPECT_EQ(region->region_misc->clear_monster_id, 0x01001612u);
  EXPECT_EQ(*bin::pack(*region), bytes);
}

TEST(Region, SubRecordsReadAlone) {
  const SkyObject o{0.25f, 0.75f, 0.0f, 3.14f, 0.1f, 0.2f, 0x01000123, 0, 0xCAFE};
  // Six floats and three words make 9 * 4 = 36 bytes, the position expected after the read.
  const auto sky_bytes = le(0.25f, 0.75f, 0.0f, 3.14f, 0.1f, 0.2f, 0x01000123u, 0u, 0xCAFEu);
  bin::Reader r(sky_bytes);
  auto got = SkyObject::unpack(r);
  ASSERT_TRUE(got);
  EXPECT_EQ(r.pos(), 36u);
  EXPECT_EQ(got->begin_time, o.begin_time);
  EXPECT_EQ(got->end_time, o.end_time);
  EXPECT_EQ(got->begin_angle, o.begin_angle);
  EXPECT_EQ(got->end_angle, o.end_angle);
  EXPECT_EQ(got->tex_velocity_x, o.tex_velocity_x);
  EXPECT_EQ(got->tex_velocity_y, o.tex_velocity_y);
  EXPECT_EQ(got->default_gfx_object_id, 0x01000123u);
  EXPECT_EQ(got->default_pes_object_id, 0u);
  EXPECT_EQ(got->properties, 0xCAFEu);

  const auto misc = le(1u, 2u, 3u, 4u, 5u, 6u);
  bin::Reader rm(misc);
  auto m = RegionMisc::unpack(rm);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 1u);
  EXPECT_EQ(m->clear_monster_id, 6u);

  expect_reads_back_whole(sky());
  expect_reads_back_whole(sounds());
  expect_reads_back_whole(scenes());
  expect_reads_back_whole(terrain());
}

TEST(Region, SceneTypeSoundIndexIsSigned) {
  // The words are the sound index, a scene count of 1 and one scene. Read as unsigned, the index
  // would be 4294967295 and still write back the same bytes, so the value needs its own check.
  const auto bytes = le(0xFFFFFFFFu, 1u, 0x12000001u);
  auto t = bin::unpack<SceneType>(bytes);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->stb_index, -1);
  EXPECT_EQ(*bin::pack(*t), bytes);
}

// The replacement entries of a lighting keyframe are aligned after each one; the eleven values
// and the six of each entry are kept as read.
TEST(Region, LightingKeyframesKeepTheirValues) {
  const auto bytes = *bin::pack(sky());
  auto s = bin::unpack<SkyDesc>(bytes);
  ASSERT_TRUE(s);
  const auto& key = s->day_groups[0].sky_time_keyframes[0];
  EXPECT_EQ(key.values[10], 11u);
  ASSERT_EQ(key.replacements.size(), 1u);
  EXPECT_EQ(key.replacements[0].values[5], 12u);
  EXPECT_TRUE(s->day_groups[0].sky_time_keyframes[1].replacements.empty());
}

TEST(Region, ShortReadsAreEndOfDataWithoutContext) {
  const auto bytes = *bin::pack(full_region());
  // The cuts fall before the id, inside the two-byte name length at offset 12, sixteen bytes into
  // the calendar, and one byte before the end. The calendar begins at 12 + 16 + 32 + 1024 = 1084,
  // so where 1100 falls depends on the twelve characters of the name.
  for (std::size_t n : {std::size_t{0}, std::size_t{13}, std::size_t{1100}, bytes.size() - 1}) {
    auto r = Region::unpack(std::span(bytes.data(), n));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(r.error().is_eof()) << n;
    // Comparing the whole text, not searching in it, shows that no field or record name was added.
    EXPECT_EQ(r.error().to_string(), "failed to fill whole buffer") << n;
  }
}

// Counts far beyond the data end in the end-of-data failure, never in a large allocation.
TEST(Region, WildCountsFailAtTheEndOfTheData) {
  const auto wild = 0xFFFFFFF0u;
  const auto head = bare_head();
  const Bytes before_lists(head.begin(), head.end() - 12);  // the calendar up to its three counts
  // The counts in front of the wild one are valid, so the read gets as far as the list under test.
  // For the terrain textures that takes the mask and six zero words.
  const Bytes cases[] = {
      // times of day, weekdays and seasons of the calendar
      cat({before_lists, le(wild, 0u, 0u)}),
      cat({before_lists, le(0u, wild, 0u)}),
      cat({before_lists, le(0u, 0u, wild)}),
      // day groups, sound tables and their sounds, scene types and their scenes, terrain types,
      // terrain textures
      cat({head, le(HasSkyInfo, 1.0, 1.0, wild)}),
      cat({head, le(HasSoundInfo, wild)}),
      cat({head, le(HasSoundInfo, 1u, 0x20000001u, wild)}),
      cat({head, le(HasSceneInfo, wild)}),
      cat({head, le(HasSceneInfo, 1u, 0u, wild)}),
      cat({head, le(0u, wild)}),
      cat({head, le(0u, 0u, 0u, 0u, 0u, 0u, 0u, wild)}),
  };
  for (const auto& bytes : cases) {
    kestrine_test::expect_wild_count_fails_small(bytes, [](std::span<const std::uint8_t> b) { return Region::unpack(b); });
  }
}

TEST(Region, RefusesToWritePartsThatDisagreeWithTheMask) {
  auto r = full_region();
  // The part is still held while its bit is cleared. If it were written anyway, its bytes would be
  // read as scene data, the next part in the mask; if it were left out, it would be lost silently.
  r.parts_mask &= ~HasSoundInfo;
  auto out = bin::pack(r);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().to_string().find("sound_info"), std::string::npos) << out.error().to_string();
  auto missing = full_region();
  // The opposite case: the bit is set but the part is gone, so a reader would look for 24 bytes
  // that were never written.
  missing.region_misc.reset();
  EXPECT_FALSE(bin::pack(missing));
}

TEST(Region, SharedRecordChecks) {
  kestrine_test::expect_record_checks<Region>(*bin::pack(full_region()));
  kestrine_test::expect_record_checks<SkyDesc>(*bin::pack(sky()));
  kestrine_test::expect_record_checks<SoundDesc>(*bin::pack(sounds()));
  kestrine_test::expect_record_checks<SceneDesc>(*bin::pack(scenes()));
  kestrine_test::expect_record_checks<TerrainDesc>(*bin::pack(terrain()));
}
