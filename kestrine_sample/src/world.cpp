// The sample world's region and what it names: scenes of placed objects, an animation of the
// sample setup model, a particle emitter and the physics script that starts it.
#include <cmath>

#include "kestrine_dat/file_type/animation.hpp"
#include "kestrine_dat/file_type/particle_emitter.hpp"
#include "kestrine_dat/file_type/physics_script.hpp"
#include "kestrine_dat/file_type/region.hpp"
#include "kestrine_dat/file_type/scene.hpp"
#include "parts.hpp"

namespace kestrine_sample {
namespace {

using namespace kestrine_dat;

constexpr std::uint32_t kRegion = 0x13000000;
constexpr std::uint32_t kTreeScene = 0x12000001;
constexpr std::uint32_t kCampScene = 0x12000002;
constexpr std::uint32_t kAnimation = 0x03000001;
constexpr std::uint32_t kEmitter = 0x32000001;
constexpr std::uint32_t kScript = 0x33000001;

// A rotation of `degrees` about the vertical axis (w, x, y, z).
Quaternion turn(float degrees) {
  const float half = degrees * 3.14159265f / 360.0f;
  return Quaternion{std::cos(half), 0, 0, std::sin(half)};
}

ObjectDesc place(std::uint32_t object, Vector3 at, float degrees, float scale) {
  ObjectDesc o;
  o.object_id = object;
  o.base_frame = Frame{at, turn(degrees)};
  // Spread, scale range and chance, kept as the data stores them.
  o.float_params = {0.75f, scale, scale * 1.25f, 0.9f, 1.1f, 3.1415927f, 0.1f, 0.9f};
  o.int_params = {1, 0, 0};
  return o;
}

Region sample_region() {
  Region r;
  r.id = kRegion;
  r.region_number = 1;
  r.version = 1;
  r.name = "Sample Isles";
  r.land_defs = {9, 8, 192, 24, 0, 0, 0, 0};
  // Heights rise by half a metre a step, then by more in the mountains.
  for (std::size_t i = 0; i < r.height_table.size(); ++i) {
    const auto h = static_cast<float>(i);
    r.height_table[i] = i < 200 ? h * 0.5f : 100.0f + (h - 200.0f) * 2.0f;
  }
  GameTime& t = r.game_time;
  t.zero_time_of_year = 3600.0;
  t.zero_year = 10;
  t.day_length = 7200.0f;
  t.days_per_year = 120;
  t.year_spec = "Y.";
  t.times_of_day = {TimeOfDay{0.0f, true, "Midnight"}, TimeOfDay{0.25f, false, "Dawn"},
                    TimeOfDay{0.5f, false, "Noon"}, TimeOfDay{0.75f, true, "Dusk"}};
  t.days_of_week = {"Firstday", "Midday", "Lastday"};
  t.seasons = {Season{0, "Thaw"}, Season{30, "Bloom"}, Season{60, "Harvest"}, Season{90, "Frost"}};

  r.parts_mask = HasSkyInfo | HasSoundInfo | HasSceneInfo | HasRegionMisc;
  SkyDesc sky;
  sky.tick_size = 1.0;
  sky.light_tick_size = 5.0;
  DayGroup clear;
  clear.chance = 0.75f;
  clear.name = "Clear";
  // The box crosses the sky by day, the sample setup model by night with the script's sparks.
  clear.sky_objects = {SkyObject{0.25f, 0.75f, 0.0f, 180.0f, 0.01f, 0.0f, kBox, 0, 0},
                       SkyObject{0.75f, 0.25f, 180.0f, 360.0f, 0.0f, 0.02f, kSetup, kScript, 1}};
  SkyTimeOfDay dawn;
  dawn.values = {0x3E800000, 0xFFC08040, 0x3F000000, 0xFF404060, 0x3F800000, 0, 0, 0, 0, 0, 0};
  dawn.replacements = {SkyObjectReplace{{1, kSmallPart, 0, 0x3F800000, 0, 0}}};
  SkyTimeOfDay noon;
  noon.values = {0x3F000000, 0xFFFFFFFF, 0x3F800000, 0xFF808080, 0x3F800000, 0, 0, 0, 0, 0, 0};
  clear.sky_time_keyframes = {dawn, noon};
  DayGroup overcast;
  overcast.chance = 0.25f;
  overcast.name = "Overcast";
  overcast.sky_objects = {SkyObject{0.0f, 1.0f, 90.0f, 90.0f, 0.005f, 0.005f, kSmallPart, 0, 0}};
  sky.day_groups = {clear, overcast};
  r.sky_info = sky;

  // One ambient table: a steady tone and one that sounds now and then.
  r.sound_info = SoundDesc{
      {AmbientSTBDesc{kSoundTable, {AmbientSound{1, 0.5f, 0.0f, 0.0f, 0.0f}, AmbientSound{2, 0.8f, 0.05f, 5.0f, 20.0f}}}}};
  // Trees with the ambient sounds, and a quiet camp.
  r.scene_info = SceneDesc{{SceneType{0, {kTreeScene}}, SceneType{-1, {kCampScene, kTreeScene}}}};

  TerrainDesc& terrain = r.terrain_info;
  terrain.terrain_types = {TerrainType{"Rock", 0xFF808080, {}}, TerrainType{"Grassland", 0xFF30A030, {0}},
                           TerrainType{"Dirt", 0xFF806040, {1}}, TerrainType{"Sand", 0xFFE0D090, {}},
                           TerrainType{"Water", 0xFF2040C0, {}}};
  terrain.land_surface_type = 1;
  terrain.base_tex_size = 512;
  terrain.corner_terrain_maps = {{0, 0x05000001}};
  terrain.side_terrain_maps = {{0, 0x05000001}, {1, 0x05000001}};
  terrain.road_maps = {{0, 0x05000001}};
  std::array<std::uint32_t, 11> grass{};
  grass[0] = 1;
  grass[1] = 0x05000001;
  grass[2] = 1;
  terrain.terrain_textures = {grass};
  r.region_misc = RegionMisc{1, 0x06000001, 0x06000001, 4, kBox, kSetup};
  return r;
}

Animation sample_animation() {
  // The small part on top of the box bobs up and back while the whole model drifts forward.
  Animation a;
  a.id = kAnimation;
  a.flags = Animation::HAS_POS_FRAMES;
  a.num_parts = 2;
  const float lifts[] = {0.0f, 0.25f, 0.5f, 0.25f};
  a.num_frames = 4;
  for (std::uint32_t i = 0; i < a.num_frames; ++i) {
    a.pos_frames.push_back(Frame{Vector3{0, 0.1f * static_cast<float>(i), 0}, Quaternion{}});
    AnimationFrame pose;
    pose.frames = {Frame{}, Frame{Vector3{0, 0, 1.0f + lifts[i]}, turn(30.0f * static_cast<float>(i))}};
    a.part_frames.push_back(pose);
  }
  // At the top of the bob a sound plays (a 4-byte id payload).
  a.part_frames[2].hooks.push_back(AnimationHook{1, 1, Bytes{0x01, 0x00, 0x00, 0x0A}});
  return a;
}

ParticleEmitter sample_emitter() {
  ParticleEmitter e;
  e.id = kEmitter;
  e.emitter_type = 1;
  e.particle_type = 3;
  e.gfx_obj_id = kSmallPart;
  e.hw_gfx_obj_id = kSmallPart;
  e.birthrate = 0.05;
  e.max_particles = 40;
  e.initial_particles = 4;
  e.total_particles = 0;
  e.total_seconds = 0.0;
  e.lifespan = 1.5;
  e.lifespan_rand = 0.25;
  e.offset_dir = Vector3{0, 0, 1};
  e.min_offset = 0.0f;
  e.max_offset = 0.25f;
  e.a = Vector3{0, 0, 1};
  e.min_a = 0.5f;
  e.max_a = 1.0f;
  e.b = Vector3{0, 0, -1};
  e.min_b = 0.1f;
  e.max_b = 0.2f;
  e.c = Vector3{1, 0, 0};
  e.min_c = 0.0f;
  e.max_c = 0.5f;
  e.start_scale = 0.2f;
  e.final_scale = 0.05f;
  e.scale_rand = 0.1f;
  e.start_trans = 0.0f;
  e.final_trans = 1.0f;
  e.trans_rand = 0.0f;
  e.is_parent_local = true;
  return e;
}

PhysicsScript sample_script() {
  // The emitter starts at once and again after half a second, on the small part (index 1).
  auto start = [](double at, std::uint32_t part) {
    Bytes payload(40, 0);
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<std::uint8_t>(kEmitter >> (8 * i));
    payload[4] = static_cast<std::uint8_t>(part);
    return PhysicsScriptData{at, AnimationHook{PhysicsScript::CREATE_PARTICLE_HOOK, 0, std::move(payload)}};
  };
  return PhysicsScript{kScript, {start(0.0, 1), start(0.5, 1)}};
}

}  // namespace

Result<void> add_world(SampleWorld& w) {
  Scene trees{kTreeScene,
              {place(kBox, Vector3{4, 4, 0}, 0, 1.0f), place(kSmallPart, Vector3{12, 6, 0}, 45, 0.8f),
               place(kBox, Vector3{20, 16, 0}, 90, 1.2f)}};
  Scene camp{kCampScene, {place(kSetup, Vector3{10, 10, 0}, 0, 1.0f), place(kBox, Vector3{13, 10, 0}, 180, 0.5f)}};
  for (auto res : {put_record(w.portal, kRegion, sample_region()), put_record(w.portal, kTreeScene, trees), put_record(w.portal, kCampScene, camp),
                   put_record(w.portal, kAnimation, sample_animation()), put_record(w.portal, kEmitter, sample_emitter()),
                   put_record(w.portal, kScript, sample_script())}) {
    if (!res) return res;
  }
  return {};
}

}  // namespace kestrine_sample
