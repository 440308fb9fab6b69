// The region file (portal ids 0x13xxxxxx): the world as a whole. Its name, the landscape
// constants, the calendar, the sky (day groups of sky objects and lighting keyframes), the
// ambient sound tables, the scene types that decorate terrain and the terrain types with their
// texture-merge data. Values the library does not interpret are kept as read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/file_type/game_time.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// The region's readers report a short input as plain end of data: none of its records adds a
// field context of its own.

// An object crossing the sky between two times of day: 36 bytes.
struct SkyObject {
  float begin_time = 0;
  float end_time = 0;
  float begin_angle = 0;
  float end_angle = 0;
  float tex_velocity_x = 0;
  float tex_velocity_y = 0;
  FileId default_gfx_object_id = 0;  // a graphics object (0x01) or setup model (0x02)
  FileId default_pes_object_id = 0;
  std::uint32_t properties = 0;

  static constexpr std::string_view record_name = "SkyObject";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("begin_time", &SkyObject::begin_time),
                      field("end_time", &SkyObject::end_time),
                      field("begin_angle", &SkyObject::begin_angle),
                      field("end_angle", &SkyObject::end_angle),
                      field("tex_velocity_x", &SkyObject::tex_velocity_x),
                      field("tex_velocity_y", &SkyObject::tex_velocity_y),
                      field("default_gfx_object_id", &SkyObject::default_gfx_object_id),
                      field("default_pes_object_id", &SkyObject::default_pes_object_id),
                      field("properties", &SkyObject::properties),
                      align4()};
  }
  static kestrine_common::bin::BinResult<SkyObject> unpack(kestrine_common::bin::Reader& r);
};

// A replacement of one sky object at a lighting keyframe: six values kept as read.
struct SkyObjectReplace {
  std::array<std::uint32_t, 6> values{};

  static constexpr std::string_view record_name = "SkyObjectReplace";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("values", &SkyObjectReplace::values), align4()};
  }
};

// A lighting keyframe: eleven values kept as read, then the sky objects it replaces.
struct SkyTimeOfDay {
  std::array<std::uint32_t, 11> values{};
  std::vector<SkyObjectReplace> replacements;

  static constexpr std::string_view record_name = "SkyTimeOfDay";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("values", &SkyTimeOfDay::values), align4(),
                      field<U32CountList<>>("replacements", &SkyTimeOfDay::replacements)};
  }
};

// One kind of day: its chance, its sky objects and its lighting keyframes.
struct DayGroup {
  float chance = 0;
  std::string name;
  std::vector<SkyObject> sky_objects;
  std::vector<SkyTimeOfDay> sky_time_keyframes;

  static constexpr std::string_view record_name = "DayGroup";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("chance", &DayGroup::chance), field<PascalString16Aligned>("name", &DayGroup::name),
                      field<U32CountList<>>("sky_objects", &DayGroup::sky_objects),
                      field<U32CountList<>>("sky_time_keyframes", &DayGroup::sky_time_keyframes)};
  }
};

struct SkyDesc {
  double tick_size = 0;
  double light_tick_size = 0;
  std::vector<DayGroup> day_groups;

  static constexpr std::string_view record_name = "SkyDesc";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("tick_size", &SkyDesc::tick_size), field("light_tick_size", &SkyDesc::light_tick_size),
                      field<U32CountList<>>("day_groups", &SkyDesc::day_groups)};
  }
  static kestrine_common::bin::BinResult<SkyDesc> unpack(kestrine_common::bin::Reader& r);
};

// One ambient sound of a sound table: 20 bytes.
struct AmbientSound {
  std::uint32_t sound_type = 0;
  float volume = 0;
  float base_chance = 0;  // 0: plays continuously; otherwise the chance it is triggered
  float min_rate = 0;
  float max_rate = 0;

  [[nodiscard]] bool is_continuous() const { return base_chance == 0.0f; }

  static constexpr std::string_view record_name = "AmbientSound";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("sound_type", &AmbientSound::sound_type), field("volume", &AmbientSound::volume),
                      field("base_chance", &AmbientSound::base_chance), field("min_rate", &AmbientSound::min_rate),
                      field("max_rate", &AmbientSound::max_rate)};
  }
};

// The ambient sounds taken from one sound table (0x20xxxxxx).
struct AmbientSTBDesc {
  FileId stb_id = 0;
  std::vector<AmbientSound> ambient_sounds;

  static constexpr std::string_view record_name = "AmbientSTBDesc";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("stb_id", &AmbientSTBDesc::stb_id),
                      field<U32CountList<>>("ambient_sounds", &AmbientSTBDesc::ambient_sounds)};
  }
};

struct SoundDesc {
  std::vector<AmbientSTBDesc> stb_desc;

  static constexpr std::string_view record_name = "SoundDesc";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<U32CountList<>>("stb_desc", &SoundDesc::stb_desc)};
  }
  static kestrine_common::bin::BinResult<SoundDesc> unpack(kestrine_common::bin::Reader& r);
};

// The scenes (0x12xxxxxx) that may decorate a terrain type, with the ambient sounds they bring.
struct SceneType {
  std::int32_t stb_index = -1;  // an entry of the region's SoundDesc; -1: no sound table
  std::vector<FileId> scenes;

  static constexpr std::string_view record_name = "SceneType";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("stb_index", &SceneType::stb_index), field<U32CountList<>>("scenes", &SceneType::scenes)};
  }
};

struct SceneDesc {
  std::vector<SceneType> scene_types;

  static constexpr std::string_view record_name = "SceneDesc";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<U32CountList<>>("scene_types", &SceneDesc::scene_types)};
  }
  static kestrine_common::bin::BinResult<SceneDesc> unpack(kestrine_common::bin::Reader& r);
};

// One terrain code: its name, its colour on maps and the scene types (indices into the
// region's SceneDesc) that may appear on it.
struct TerrainType {
  std::string terrain_name;
  std::uint32_t terrain_color = 0;
  std::vector<std::uint32_t> scene_types;

  static constexpr std::string_view record_name = "TerrainType";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<PascalString16Aligned>("terrain_name", &TerrainType::terrain_name),
                      field("terrain_color", &TerrainType::terrain_color),
                      field<U32CountList<>>("scene_types", &TerrainType::scene_types)};
  }
};

// The terrain types, one per terrain code, and the data that merges their textures.
struct TerrainDesc {
  std::vector<TerrainType> terrain_types;
  std::uint32_t land_surface_type = 0;
  std::uint32_t base_tex_size = 0;
  std::vector<std::array<std::uint32_t, 2>> corner_terrain_maps;
  std::vector<std::array<std::uint32_t, 2>> side_terrain_maps;
  std::vector<std::array<std::uint32_t, 2>> road_maps;
  std::vector<std::array<std::uint32_t, 11>> terrain_textures;

  static constexpr std::string_view record_name = "TerrainDesc";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<U32CountList<>>("terrain_types", &TerrainDesc::terrain_types),
                      field("land_surface_type", &TerrainDesc::land_surface_type),
                      field("base_tex_size", &TerrainDesc::base_tex_size),
                      field<U32CountList<>>("corner_terrain_maps", &TerrainDesc::corner_terrain_maps),
                      field<U32CountList<>>("side_terrain_maps", &TerrainDesc::side_terrain_maps),
                      field<U32CountList<>>("road_maps", &TerrainDesc::road_maps),
                      field<U32CountList<>>("terrain_textures", &TerrainDesc::terrain_textures)};
  }
  static kestrine_common::bin::BinResult<TerrainDesc> unpack(kestrine_common::bin::Reader& r);
};

struct RegionMisc {
  std::uint32_t version = 0;
  std::uint32_t game_map_id = 0;
  std::uint32_t autotest_map_id = 0;
  std::uint32_t autotest_map_size = 0;
  std::uint32_t clear_cell_id = 0;
  std::uint32_t clear_monster_id = 0;

  static constexpr std::string_view record_name = "RegionMisc";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("version", &RegionMisc::version),
                      field("game_map_id", &RegionMisc::game_map_id),
                      field("autotest_map_id", &RegionMisc::autotest_map_id),
                      field("autotest_map_size", &RegionMisc::autotest_map_size),
                      field("clear_cell_id", &RegionMisc::clear_cell_id),
                      field("clear_monster_id", &RegionMisc::clear_monster_id)};
  }
  static kestrine_common::bin::BinResult<RegionMisc> unpack(kestrine_common::bin::Reader& r);
};

// Bits of Region::parts_mask: which optional parts follow. They are read in the order sky,
// sound, scene, terrain (always), misc, whatever the order of their bits; other bits are
// ignored.
inline constexpr std::uint32_t HasSoundInfo = 0x01;
inline constexpr std::uint32_t HasSceneInfo = 0x02;
inline constexpr std::uint32_t HasSkyInfo = 0x10;
inline constexpr std::uint32_t HasRegionMisc = 0x200;

struct Region {
  FileId id = 0;
  std::uint32_t region_number = 0;
  std::uint32_t version = 0;
  std::string name;
  std::array<std::uint32_t, 8> land_defs{};
  std::array<float, 256> height_table{};  // one value per height byte
  GameTime game_time;
  std::uint32_t parts_mask = 0;  // written as stored: keep it in step with the optional parts
  std::optional<SkyDesc> sky_info;
  std::optional<SoundDesc> sound_info;
  std::optional<SceneDesc> scene_info;
  TerrainDesc terrain_info;
  std::optional<RegionMisc> region_misc;

  static constexpr std::string_view record_name = "Region";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    constexpr auto has = [](std::uint32_t bit) { return [bit](const Region& r) { return (r.parts_mask & bit) != 0; }; };
    return std::tuple{field("id", &Region::id),
                      field("region_number", &Region::region_number),
                      field("version", &Region::version),
                      field<PascalString16Aligned>("name", &Region::name),
                      field("land_defs", &Region::land_defs),
                      field("height_table", &Region::height_table),
                      field("game_time", &Region::game_time),
                      field("parts_mask", &Region::parts_mask),
                      when(has(HasSkyInfo), field("sky_info", &Region::sky_info)),
                      when(has(HasSoundInfo), field("sound_info", &Region::sound_info)),
                      when(has(HasSceneInfo), field("scene_info", &Region::scene_info)),
                      field("terrain_info", &Region::terrain_info),
                      when(has(HasRegionMisc), field("region_misc", &Region::region_misc))};
  }
  // An optional part held without its mask bit, or a bit set without its part, would not read
  // back: refused before anything is written.
  kestrine_common::bin::BinResult<void> check_write(const kestrine_common::bin::Writer& w) const;

  // Parses one region; the cursor is left just after the last part read. On failure the
  // cursor is back where the region began.
  static kestrine_common::bin::BinResult<Region> unpack(kestrine_common::bin::Reader& r);
  static kestrine_common::bin::BinResult<Region> unpack(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrine_dat
