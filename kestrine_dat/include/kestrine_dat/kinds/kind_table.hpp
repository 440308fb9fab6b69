// The table of content kinds: every kind of file the library parses, once, in a fixed order.
// Each row gives the kind's name (its module name, which the command takes as KIND), its record
// type, the content type whose ids it claims (and, for the rule tables that share a type, the
// fixed ids it alone claims), the files it refers to, how it prunes and whether the library
// writes it back. The content types' dependency walk, the stripping code and the command's kind
// list are derived from this table; a new kind is a new row.
//
// Adding a kind takes four things and touches nothing else: its record (a header and source
// under file_type/, the record's field list), its row below, its test (tests/kestrine_dat/
// file_type/, through the shared record checks) and a file of it in the sample world
// (kestrine_sample/src/). The command's dump, ls and repack, the Python module, the viewer, the
// dependency walk and the fuzz targets take it from the row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_record.hpp"
#include "kestrine_dat/error.hpp"
#include "kestrine_dat/kinds/kinds.hpp"
#include "kestrine_dat/file_type/animation.hpp"
#include "kestrine_dat/file_type/degrade_info.hpp"
#include "kestrine_dat/file_type/env_cell.hpp"
#include "kestrine_dat/file_type/environment.hpp"
#include "kestrine_dat/file_type/font.hpp"
#include "kestrine_dat/file_type/gfx_obj.hpp"
#include "kestrine_dat/file_type/mod.hpp"
#include "kestrine_dat/file_type/object_desc.hpp"
#include "kestrine_dat/file_type/palette.hpp"
#include "kestrine_dat/file_type/palette_set.hpp"
#include "kestrine_dat/file_type/particle_emitter.hpp"
#include "kestrine_dat/file_type/physics_script.hpp"
#include "kestrine_dat/file_type/setup_model.hpp"
#include "kestrine_dat/file_type/sound_table.hpp"
#include "kestrine_dat/file_type/surface.hpp"
#include "kestrine_dat/file_type/surface_texture.hpp"
#include "kestrine_dat/file_type/texture.hpp"
#include "kestrine_dat/file_type/wave.hpp"
#include "kestrine_dat/landblock.hpp"
// Terrain and world records.
#include "kestrine_dat/file_type/region.hpp"
#include "kestrine_dat/file_type/scene.hpp"

// Game rule tables.
#include "kestrine_dat/file_type/char_gen.hpp"
#include "kestrine_dat/file_type/chat_pose_table.hpp"
#include "kestrine_dat/file_type/clothing.hpp"
#include "kestrine_dat/file_type/combat_maneuver_table.hpp"
#include "kestrine_dat/file_type/contract_table.hpp"
#include "kestrine_dat/file_type/motion_kinematics.hpp"
#include "kestrine_dat/file_type/motion_table.hpp"
#include "kestrine_dat/file_type/skill_table.hpp"
#include "kestrine_dat/file_type/spell_components_table.hpp"
#include "kestrine_dat/file_type/spell_table.hpp"
#include "kestrine_dat/file_type/xp_table.hpp"

// Interface and property catalogues.
#include "kestrine_dat/file_type/action_map.hpp"
#include "kestrine_dat/file_type/did_mapper.hpp"
#include "kestrine_dat/file_type/enum_mapper.hpp"
#include "kestrine_dat/file_type/keymap.hpp"
#include "kestrine_dat/file_type/language_string.hpp"
#include "kestrine_dat/file_type/master_property.hpp"
#include "kestrine_dat/file_type/media_desc.hpp"
#include "kestrine_dat/file_type/state_desc.hpp"
#include "kestrine_dat/file_type/string_table.hpp"
#include "kestrine_dat/weenie.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_dat {

// One row of the table, typed by its record.
template <class R>
struct ContentKind {
  using record = R;
  std::string_view name;
  std::optional<DatFileType> type;
  // Ids claimed among those of `type`; empty: every id of the type no other row claims by id.
  std::span<const std::uint32_t> ids = {};
  ReferenceFn references = nullptr;
  void (R::*prune)() = nullptr;
  // The library writes it back byte for byte. Every record is written from its field list;
  // a row turns this off, saying why in `read_only`, where writing would not give back the
  // bytes that were read.
  bool packs = true;
  // Fixed ids of other content types that hold this kind's records all the same.
  std::span<const std::uint32_t> foreign_ids = {};
  std::string_view read_only = {};
  NameFn names = nullptr;
};

// The fixed ids of the rule tables that share the content type Table.
namespace rule_table_ids {
inline constexpr std::uint32_t SPELL_TABLE[] = {SpellTable::FILE_ID};
inline constexpr std::uint32_t SPELL_COMPONENTS_TABLE[] = {SpellComponentsTable::FILE_ID};
inline constexpr std::uint32_t SKILL_TABLE[] = {SkillTable::FILE_ID};
inline constexpr std::uint32_t XP_TABLE[] = {XpTable::FILE_ID};
inline constexpr std::uint32_t CHAR_GEN[] = {CharGen::FILE_ID};
inline constexpr std::uint32_t CONTRACT_TABLE[] = {ContractTable::FILE_ID};
inline constexpr std::uint32_t CHAT_POSE_TABLE[] = {ChatPoseTable::FILE_ID};
}  // namespace rule_table_ids

namespace kind_refs {
void gfx_obj(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void degrade_info(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void setup_model(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void env_cell(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void texture(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void palette_set(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void surface(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void surface_texture(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void particle_emitter(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void physics_script(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void region(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
void scene(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);
}  // namespace kind_refs

namespace kind_names {
void region(std::uint32_t self, std::span<const std::uint8_t> bytes, std::vector<GivenName>& out);
void keymap(std::uint32_t self, std::span<const std::uint8_t> bytes, std::vector<GivenName>& out);
void did_mapper(std::uint32_t self, std::span<const std::uint8_t> bytes, std::vector<GivenName>& out);
}  // namespace kind_names

// The language table: a string table under a content type of its own.
inline constexpr std::uint32_t LANGUAGE_TABLE_IDS[] = {well_known_ids::string_table::LANGUAGE};

// The master property catalogue.
inline constexpr std::uint32_t MASTER_PROPERTY_IDS[] = {well_known_ids::MASTER_PROPERTY};

// The table. Rows that claim fixed ids come before the row that takes the rest of their type.
inline constexpr std::tuple CONTENT_KINDS{
    // Geometry, models and physics.
    ContentKind<GfxObj>{"gfx_obj", DatFileType::Model, {}, &kind_refs::gfx_obj, &GfxObj::prune},
    ContentKind<GfxObjDegradeInfo>{"degrade_info", DatFileType::DegradeInfo, {}, &kind_refs::degrade_info},
    ContentKind<SetupModel>{"setup_model", DatFileType::Setup, {}, &kind_refs::setup_model, &SetupModel::prune},
    ContentKind<Environment>{"environment", DatFileType::Environment},
    ContentKind<EnvCell>{"env_cell", DatFileType::EnvCell, {}, &kind_refs::env_cell, &EnvCell::prune},
    ContentKind<Animation>{"animation", DatFileType::Animation},
    ContentKind<ParticleEmitter>{"particle_emitter", DatFileType::ParticleEmitter, {}, &kind_refs::particle_emitter},
    ContentKind<PhysicsScript>{"physics_script", DatFileType::PhysicsScript, {}, &kind_refs::physics_script},
    // Read inside scenes; it has no ids of its own, so only `--as` parses it alone.
    ContentKind<ObjectDesc>{"object_desc", std::nullopt},
    // Imaging and audio.
    ContentKind<Texture>{"texture", DatFileType::Texture, {}, &kind_refs::texture},
    ContentKind<Palette>{"palette", DatFileType::Palette},
    ContentKind<PaletteSet>{"palette_set", DatFileType::PaletteSet, {}, &kind_refs::palette_set},
    ContentKind<Surface>{"surface", DatFileType::Surface, {}, &kind_refs::surface},
    ContentKind<SurfaceTexture>{"surface_texture", DatFileType::SurfaceTexture, {}, &kind_refs::surface_texture},
    ContentKind<Font>{"font", DatFileType::Font},
    ContentKind<Wave>{"wave", DatFileType::Audio},
    ContentKind<SoundTable>{"sound_table", DatFileType::SoundTable},
    // Terrain and world.
    ContentKind<CellLandblock>{"landblock", DatFileType::Landblock},
    // (terrain and world kinds go here)
    ContentKind<Region>{.name = "region",
                        .type = DatFileType::Region,
                        .references = &kind_refs::region,
                        .names = &kind_names::region},
    ContentKind<Scene>{"scene", DatFileType::Scene, {}, &kind_refs::scene},
    // Game rule tables.
    // (rule table kinds go here)
    ContentKind<SpellTable>{"spell_table", DatFileType::Table, rule_table_ids::SPELL_TABLE},
    ContentKind<SpellComponentsTable>{"spell_components_table", DatFileType::Table,
                                      rule_table_ids::SPELL_COMPONENTS_TABLE},
    ContentKind<SkillTable>{.name = "skill_table",
                            .type = DatFileType::Table,
                            .ids = rule_table_ids::SKILL_TABLE,
                            .packs = false,
                            .read_only = "reading adds the retired skills a table lacks, so the bytes written would "
                                         "not be the bytes read"},
    ContentKind<XpTable>{"xp_table", DatFileType::Table, rule_table_ids::XP_TABLE},
    ContentKind<CharGen>{"char_gen", DatFileType::Table, rule_table_ids::CHAR_GEN},
    ContentKind<MotionTable>{"motion_table", DatFileType::MotionTable},
    // The library's own file: no content type of the databases; parsed and packed by name.
    ContentKind<MotionKinematics>{"motion_kinematics", std::nullopt},
    ContentKind<ContractTable>{"contract_table", DatFileType::Table, rule_table_ids::CONTRACT_TABLE},
    ContentKind<ChatPoseTable>{"chat_pose_table", DatFileType::Table, rule_table_ids::CHAT_POSE_TABLE},
    ContentKind<CombatManeuverTable>{"combat_maneuver_table", DatFileType::CombatTable},
    ContentKind<ClothingTable>{"clothing", DatFileType::Clothing},
    // Interface and property catalogues.
    ContentKind<KeyMap>{.name = "keymap", .type = DatFileType::Keymap, .names = &kind_names::keymap},
    ContentKind<ActionMap>{"action_map", DatFileType::ActionMap},
    // State and media descriptions live inside other files, object templates outside the
    // databases: no content type, parsed when named.
    ContentKind<StateDesc>{"state_desc", std::nullopt},
    ContentKind<MediaDesc>{"media_desc", std::nullopt},
    ContentKind<MasterProperty>{"master_property", DatFileType::Portal39, MASTER_PROPERTY_IDS},
    ContentKind<EnumMapper>{"enum_mapper", DatFileType::EnumMapper},
    ContentKind<DidMapper>{.name = "did_mapper", .type = DatFileType::DidMapper, .names = &kind_names::did_mapper},
    ContentKind<StringTable>{"string_table", DatFileType::StringTable, {}, nullptr, nullptr, true, LANGUAGE_TABLE_IDS},
    ContentKind<LanguageString>{"language_string", DatFileType::LanguageString},
    ContentKind<Weenie>{"weenie", std::nullopt},
    // (catalogue kinds go here)
};

// Calls fn(row) for every row, in table order.
template <class Fn>
constexpr void for_each_content_kind(Fn&& fn) {
  std::apply([&](const auto&... row) { (fn(row), ...); }, CONTENT_KINDS);
}

}  // namespace kestrine_dat
