// The sample world's rule tables, written through the records' own field lists: the start-up
// tables (a spell table of a few hundred generated spells, skills, experience, character
// creation with two heritages, chat poses), the spell components those spells name, motion
// tables, contracts, combat maneuvers and a clothing table.
#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "kestrine_common/bin_record.hpp"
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
#include "kestrine_dat/well_known_ids.hpp"
#include "parts.hpp"

namespace kestrine_sample {
namespace {

namespace bin = kestrine_common::bin;
using namespace kestrine_dat;

// The components the sample spells use: the tier components first (their id gives a spell's
// level), then herbs, powders and potions.
struct ComponentRow {
  std::uint32_t id;
  const char* name;
  // 0 for a tier component, 1 for a herb, 2 for a powder, 3 for a potion.
  std::uint32_t category;
};
// Order matters: spell_table picks its non-tier components by position, from index 10 to 21. A row
// inserted among the first ten, or a changed row count, needs the offset 10 and the modulus 12
// there changed too.
constexpr std::array<ComponentRow, 22> COMPONENTS = {{
    {1, "Lead Sigil", 0},     {2, "Iron Sigil", 0},       {3, "Copper Sigil", 0},   {4, "Silver Sigil", 0},
    {5, "Gold Sigil", 0},     {6, "Pyreal Sigil", 0},     {110, "Jade Sigil", 0},   {112, "Onyx Sigil", 0},
    {192, "Opal Sigil", 0},   {193, "Star Sigil", 0},     {7, "Ember Moss", 1},     {8, "Frostleaf", 1},
    {9, "Stoneroot", 1},      {10, "Ash Bloom", 1},       {20, "Bone Dust", 2},     {21, "Glass Powder", 2},
    {22, "Salt of Dawn", 2},  {23, "Quicksilver Dust", 2}, {40, "Tonic of Wind", 3}, {41, "Tonic of Stone", 3},
    {42, "Tonic of Flame", 3}, {43, "Tonic of Tides", 3},
}};

// Turns each row into a record keyed by its id. Values the row doesn't hold are derived from its
// id, its category or its position, so reordering the rows changes the records as well.
SpellComponentsTable components_table() {
  SpellComponentsTable t{SpellComponentsTable::FILE_ID, {}};
  for (std::size_t i = 0; i < COMPONENTS.size(); ++i) {
    const auto& row = COMPONENTS[i];
    // The icon follows the id, so component 192 gets 0x060010C0. The short text is "Kes" plus
    // three letters of the name: "Lead Sigil" gives "KesLea". It isn't unique, since the four
    // tonics all give "KesTon".
    t.components[row.id] = SpellComponent{row.name,
                                          row.category,
                                          0x06001000u + row.id,
                                          row.category + 1,
                                          0x13000000u + static_cast<std::uint32_t>(i % 5),
                                          0.5f + 0.25f * static_cast<float>(i % 4),
                                          fmt::format("Kes{}", std::string(row.name).substr(0, 3)),
                                          1.0f - 0.05f * static_cast<float>(i % 3)};
  }
  return t;
}

// A few hundred generated spells: every school, the three shapes of extras, and components
// scrambled with the key their name and description give.
SpellTable spell_table() {
  // The order of targets and effects fixes the spell ids: an id is 1 + 40 * target index + 8 *
  // effect index + level. The spell sets at the end depend on this.
  static constexpr const char* TARGETS[] = {"Strength", "Endurance", "Focus",   "Quickness",   "Coordination",
                                            "Willpower", "Alertness", "Fletching", "Healing", "Lockpicking"};
  static constexpr const char* EFFECTS[] = {"Boon", "Bane", "Ward", "Mastery", "Ineptitude"};
  static constexpr const char* LEVELS[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII"};
  // Runs parallel to LEVELS, one component id for each of the eight levels. The ids aren't
  // consecutive: level index 5, named "VI", takes component 110. Each must also be a row of
  // COMPONENTS.
  static constexpr std::uint32_t TIER_COMPONENTS[] = {1, 2, 3, 4, 5, 110, 192, 193};
  SpellTable t{SpellTable::FILE_ID, {}, {}};
  std::uint32_t id = 1;
  for (const char* target : TARGETS) {
    for (const char* effect : EFFECTS) {
      // The id advances with the level but isn't reset with it, so it runs from 1 to 400 across 10
      // targets, 5 effects and 8 levels. Most of the variety below comes from remainders of this
      // id.
      for (std::uint32_t level = 0; level < 8; ++level, ++id) {
        SpellBase s;
        s.name = fmt::format("{} {} {}", target, effect, LEVELS[level]);
        // The effect is a plain character pointer; wrapping it in a string_view compares the text
        // instead of the addresses. Points run from 10 at level index 0 to 80 at index 7.
        s.description = fmt::format("{} the target's {} by {} points.",
                                    std::string_view(effect) == "Bane" || std::string_view(effect) == "Ineptitude"
                                        ? "Decreases"
                                        : "Increases",
                                    target, 10 * (level + 1));
        // Cycles through schools 1 to 5: id 1 gives 2, id 4 gives 5 and id 5 gives 1.
        s.school = 1 + id % 5;
        s.icon_id = 0x06002000u + id % 64;
        s.category = 1 + id % 40;
        s.bitfield = (id % 3 == 0) ? 0x8u : 0x2u;
        s.base_mana = 10 + 15 * level;
        s.base_range_constant = 5.0f;
        s.base_range_mod = 0.25f * static_cast<float>(level);
        s.power = 25 * (level + 1);
        s.spell_economy_mod = 1.0f;
        s.formula_version = 1;
        s.component_loss = 0.05f * static_cast<float>(1 + level % 4);
        // The remainder picks the kind of extras, and meta_spell_type is set in the same branch so
        // that the two agree. Id 7 becomes a portal summon, ids 8 and 9 have no extras, and ids 10
        // to 13 are enchantments.
        switch (id % 7) {
          case 0:
            s.meta_spell_type = 7;
            s.extras = SpellExtras::PortalSummon{60.0 * (level + 1)};
            break;
          case 1:
          case 2:
            s.meta_spell_type = 2;
            s.extras = SpellExtras::None{};
            break;
          default:
            // Enchantments alternate between two types by parity: id 4 gets 1 and id 5 gets 12.
            // Both carry the same shape of extras.
            s.meta_spell_type = (id % 2 == 0) ? 1 : 12;
            s.extras = SpellExtras::Enchantment{1800.0 * (level + 1), 0.5f, 0.25f * static_cast<float>(1 + level % 3)};
            break;
        }
        s.meta_spell_id = id;
        // The tier component first, then two to four others; the rest of the slots empty.
        std::vector<std::uint32_t> components{TIER_COMPONENTS[level]};
        // Gives 2, 3 or 4, so with the tier component a spell fills at most five slots.
        const std::size_t extra = 2 + id % 3;
        // Steps of three within the twelve non-tier rows can't repeat for up to four picks. Spell
        // 1 has three extras, at indices 11, 14 and 17, so its plain components are 1, 8, 20 and
        // 23.
        for (std::size_t i = 0; i < extra; ++i) components.push_back(COMPONENTS[10 + (id + 3 * i) % 12].id);
        // The key needs the final name and description: changing either afterwards would leave the
        // components scrambled with a key that no longer matches.
        const std::uint32_t key = spellbase_string_hash(s.name) + spellbase_string_hash(s.description);
        // Unsigned addition wraps on overflow, so subtracting the same key still gives back the
        // component id. Only the filled slots get the key added.
        for (std::size_t i = 0; i < components.size(); ++i) s.raw_components[i] = components[i] + key;
        s.caster_effect = id % 5;
        s.target_effect = 10 + id % 9;
        s.fizzle_effect = 80;
        s.recovery_interval = 0.0;
        s.recovery_amount = 0.0f;
        s.display_order = id;
        // Follows the bitfield chosen above: ids divisible by three get 0, the others 16.
        s.non_component_target_type = (s.bitfield & 0x8u) ? 0 : 16;
        s.mana_mod = level;
        t.spells.emplace(id, std::move(s));
      }
    }
  }
  // Spell sets: the first two targets' boons by tier.
  for (std::uint32_t set = 0; set < 2; ++set) {
    SpellSet ss;
    for (std::uint32_t tier = 0; tier < 4; ++tier) {
      // Each target owns 40 ids and its Boon spells come first, so set 100 covers spells 1 to 8
      // and set 101 covers 41 to 48. Tier 2 of set 101 is first = 1 + 40 + 2 = 43, the pair 43 and
      // 44.
      const std::uint32_t first = 1 + set * 40 + tier * 2;
      // Tiers are keyed from 1, and the leading 2 must equal the number of spell ids in the list.
      ss.tiers[tier + 1] = SpellSetTiers{2, {first, first + 1}};
    }
    t.spell_sets[100 + set] = std::move(ss);
  }
  return t;
}

// Builds a skill from its costs and its formula's attributes and divisor, with the remaining
// fields the same for each skill.
SkillBase skill(const char* name, std::int32_t trained, std::int32_t specialized, std::uint32_t attr1,
                std::uint32_t attr2, std::uint32_t divisor) {
  SkillBase s;
  s.name = name;
  s.description = fmt::format("Helps you with {}.", name);
  // Packs the two attributes into the icon id, a hex digit each: 3 and 4 give 0x06003034. Skills
  // with the same pair, such as Healing and Lockpicking, therefore share an icon.
  s.icon_id = 0x06003000u + attr1 * 16 + attr2;
  s.trained_cost = trained;
  s.specialized_cost = specialized;
  s.category = 2;
  s.chargen_use = 1;
  s.min_level = 1;
  s.formula = SkillFormula{0, 1, 0, divisor, attr1, attr2};
  s.upper_bound = 0.0;
  s.lower_bound = 0.0;
  s.learn_mod = 1.0;
  return s;
}

// The keys are the skill ids that heritage() refers to. Costs for skills 6 and 21 are repeated
// there, so a change here has to be made in both places.
SkillTable skill_table() {
  SkillTable t{SkillTable::FILE_ID, {}};
  t.skill_base_hash[6] = skill("Melee Defense", 10, 20, 3, 4, 3);
  t.skill_base_hash[7] = skill("Missile Defense", 6, 10, 3, 4, 5);
  t.skill_base_hash[14] = skill("Arcane Lore", 0, 2, 5, 0, 3);
  t.skill_base_hash[15] = skill("Magic Defense", 12, 20, 5, 6, 7);
  t.skill_base_hash[21] = skill("Healing", 6, 4, 3, 5, 3);
  t.skill_base_hash[23] = skill("Lockpicking", 6, 4, 3, 5, 3);
  return t;
}

XpTable xp_table() {
  XpTable t;
  t.id = XpTable::FILE_ID;
  t.attribute_xp_list = {0, 110, 387};
  t.vital_xp_list = {0, 88, 252};
  t.trained_skill_xp_list = {0, 50, 174};
  t.specialized_skill_xp_list = {0, 35, 122};
  t.character_level_xp_list = {0, 0, 1000, 2500, 5000};
  t.character_level_skill_credit_list = {0, 0, 1, 1, 1};
  // Each count is one less than the length of its list, because the list also has an entry for
  // index 0: three attribute entries give 2, five level entries give 4. The two character level
  // lists must stay equally long.
  t.attribute_count = 2;
  t.vital_count = 2;
  t.trained_skill_count = 2;
  t.specialized_skill_count = 2;
  t.level_count = 4;
  return t;
}

// Makes an appearance change that varies with the seed. With `palette` it also sets a base palette
// and two subpalettes; without it those fields keep their defaults.
ObjDesc obj_desc(std::uint32_t seed, bool palette) {
  ObjDesc d;
  if (palette) {
    d.palette_id = 0x0400007Eu;
    d.subpalettes = {SubPalette{0x04001000u + seed, 8 * seed, 2048}, SubPalette{0x04020003u, 24, 32}};
  }
  // The remainder keeps the index within 0 to 15 before narrowing to a byte, while the texture id
  // uses the whole seed. Seed 17 gives index 1 and texture 0x05000111.
  d.texture_changes = {TextureChange{static_cast<std::uint8_t>(seed % 16), 0x05000100u + seed, 0x05012345u}};
  d.anim_part_changes = {AnimPartChange{static_cast<std::uint8_t>(seed % 16), 0x01000001u}};
  return d;
}

// Fills one gender's options. The seed varies the icons and appearance changes, while the setup,
// sound, motion, combat and clothing ids are literals that must match the records the sample world
// writes under them.
CharacterGenGender gender(const std::string& heritage, const char* name, std::uint32_t seed) {
  CharacterGenGender g;
  g.name = name;
  g.scale = 100;
  g.setup_id = 0x02000001;
  g.sound_table_id = 0x20000001;
  g.icon_id = 0x06004000u + seed;
  g.base_palette_id = 0x0400007Eu;
  g.skin_palette_set_id = 0x0F000001;
  g.physics_table_id = 0x34000004;
  g.motion_table_id = 0x09000001;
  g.combat_table_id = 0x30000000;
  // Only the base appearance carries palettes. The styles and strips below use seed + 1 to seed +
  // 5, so each gets a different texture change.
  g.base_obj_desc = obj_desc(seed, true);
  g.hair_color_list = {0x0F000001};
  g.hair_style_list = {HairStyle{0x06004100u + seed, false, 0, obj_desc(seed + 1, false)},
                       HairStyle{0x06004101u + seed, true, 0x02000001, obj_desc(seed + 2, false)}};
  g.eye_color_list = {0x0F000001};
  g.eye_strip_list = {EyeStrip{0x06004200u + seed, 0x06004201u + seed, obj_desc(seed + 3, false), ObjDesc{}}};
  g.nose_strip_list = {FaceStrip{0x06004300u + seed, obj_desc(seed + 4, false)}};
  g.mouth_strip_list = {FaceStrip{0x06004400u + seed, obj_desc(seed + 5, false)}};
  g.headgear_list = {Gear{heritage + " Cap", 0x10000001, 0}};
  g.shirt_list = {Gear{heritage + " Tunic", 0x10000001, 0}};
  g.pants_list = {Gear{heritage + " Trousers", 0x10000001, 0}};
  g.footwear_list = {Gear{heritage + " Boots", 0x10000001, 0}};
  g.clothing_color_list = {1, 2, 3};
  return g;
}

HeritageGroup heritage(const std::string& name, std::uint32_t seed) {
  HeritageGroup h;
  h.name = name;
  h.icon_id = 0x06005000u + seed;
  h.setup_id = 0x02000001;
  h.environment_setup_id = 0x02000001;
  h.attribute_credits = 330;
  h.skill_credits = 50;
  // An index into the starter_areas of char_gen(), which has a single entry, so 0 is the only
  // valid value.
  h.primary_start_areas = {0};
  h.secondary_start_areas = {};
  // Skill id, then the trained and specialized costs, equal to those in skill_table().
  h.skills = {HeritageSkill{6, 10, 20}, HeritageSkill{21, 6, 4}};
  // The Warden's six attributes add up to the 330 credits above: 100 + 100 + 10 + 10 + 50 + 60.
  // The Custom template starts each at 10. The skill ids in the lists must exist in skill_table().
  h.templates = {CharacterTemplate{name + " Warden", 0x06005100u + seed, 1, 100, 100, 10, 10, 50, 60, {6, 7}, {21}},
                 CharacterTemplate{"Custom", 0x06005101u + seed, 0, 10, 10, 10, 10, 10, 10, {}, {}}};
  h.genders[1] = gender(name, "Male", seed);
  // The offset of 10 keeps the two genders' seeds apart: heritage 1 uses 1 and 11, heritage 2 uses
  // 2 and 12.
  h.genders[2] = gender(name, "Female", seed + 10);
  return h;
}

CharGen char_gen() {
  CharGen c;
  c.id = CharGen::FILE_ID;
  // One arrival point, in the sample landblock's first cell.
  c.starter_areas = {StarterArea{"Kestrel Landing", {Position{0xA9B40100, Frame{{12.0f, 8.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}}}}}};
  c.heritage_groups[1] = heritage("Highlander", 1);
  c.heritage_groups[2] = heritage("Marshfolk", 2);
  return c;
}

// Lookup takes two steps: "*wave*" leads to "Wave", which is the key of the emote texts. Each
// value in the first map therefore needs an entry in the second.
ChatPoseTable chat_pose_table() {
  ChatPoseTable t;
  t.id = ChatPoseTable::FILE_ID;
  t.chat_pose_hash = {{"*wave*", "Wave"}, {"*bow*", "Bow"}};
  t.chat_emote_hash = {{"Wave", ChatEmoteData{"You wave.", "waves."}}, {"Bow", ChatEmoteData{"You bow.", "bows."}}};
  return t;
}

// Builds motion data around the one sample animation, with an optional linear and angular
// velocity.
MotionData cycle(std::optional<Vector3> velocity, std::optional<Vector3> omega) {
  MotionData d;
  d.bitfield = 0;
  // Derived from the optionals so the bits can't disagree with the fields: 1 for a velocity, 2 for
  // an omega, 3 for both and 0 for neither.
  d.flags = static_cast<std::uint8_t>((velocity ? 1 : 0) | (omega ? 2 : 0));
  d.anims = {AnimData{0x03000001, 0, -1, 30.0f}};
  d.velocity = velocity;
  d.omega = omega;
  return d;
}

// Two motion tables: a walking, running and turning stance, and a second stance without turns.
MotionTable motion_table(std::uint32_t id, float speed) {
  // The result depends on nothing but the arguments. add_tables relies on this when it builds each
  // table a second time for the kinematics file.
  MotionTable t;
  t.id = id;
  t.default_style = 0x8000003D;
  t.style_defaults = {{0x8000003D, 0x41000003}, {0x8000003C, 0x41000003}};
  t.cycles[cycle_key(0x8000003D, 0x03)] = cycle(std::nullopt, std::nullopt);
  t.cycles[cycle_key(0x8000003D, WALK_FORWARD_MOTION)] = cycle(Vector3{0, speed, 0}, std::nullopt);
  // Running is four times the walking speed, and walking in the second stance is half of it. A
  // speed of 1.25 gives 5.0 and 0.625.
  t.cycles[cycle_key(0x8000003D, RUN_FORWARD_MOTION)] = cycle(Vector3{0, 4 * speed, 0}, std::nullopt);
  t.cycles[cycle_key(0x8000003D, TURN_LEFT_MOTION)] = cycle(std::nullopt, Vector3{0, 0, -1.5f});
  t.cycles[cycle_key(0x8000003D, TURN_RIGHT_MOTION)] = cycle(std::nullopt, Vector3{0, 0, 1.5f});
  t.cycles[cycle_key(0x8000003C, WALK_FORWARD_MOTION)] = cycle(Vector3{0, speed / 2, 0}, std::nullopt);
  t.modifiers[0x41000010] = cycle(std::nullopt, std::nullopt);
  t.links[cycle_key(0x8000003D, 0x03)][0x45000005] = cycle(std::nullopt, std::nullopt);
  return t;
}

// Places a point at height zero with the identity rotation. The cell's upper 16 bits name the
// landblock, so 0xA9B40100 lies in block (0xA9, 0xB4).
Position position(std::uint32_t cell, float x, float y) {
  return Position{cell, Frame{{x, y, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}}};
}

ContractTable contract_table() {
  ContractTable t;
  t.id = ContractTable::FILE_ID;
  // The contract id doubles as the map key and as the number in the name and quest flags, so
  // contract 2 has flags such as "lostfeather2stamped". Starting at 1 leaves id 0 unused.
  for (std::uint32_t i = 1; i <= 3; ++i) {
    Contract c;
    c.version = 1;
    c.contract_id = i;
    c.contract_name = fmt::format("The Lost Feather {}", i);
    c.description = fmt::format("Find the feather lost on the road, part {}.", i);
    c.description_progress = "Keep looking along the road.";
    c.name_npc_start = "Warden Ilse";
    // Only the last part ends with a different character; the first two end with the one who
    // started them.
    c.name_npc_end = i == 3 ? "Keeper Aldo" : "Warden Ilse";
    c.questflag_stamped = fmt::format("lostfeather{}stamped", i);
    c.questflag_started = fmt::format("lostfeather{}started", i);
    c.questflag_finished = fmt::format("lostfeather{}finished", i);
    c.questflag_progress = fmt::format("lostfeather{}progress", i);
    c.questflag_timer = fmt::format("lostfeather{}timer", i);
    c.questflag_repeat_time = fmt::format("lostfeather{}repeat", i);
    c.location_npc_start = position(0xA9B40100, 12.0f, 8.0f);
    c.location_npc_end = position(0xA9B40100, 20.0f, 4.0f);
    c.location_quest_area = position(0xA9B5001A, 90.0f * static_cast<float>(i), 60.0f);
    t.contracts.emplace(i, std::move(c));
  }
  return t;
}

// Lists each of three heights with two attack types, six maneuvers in all, for a single style.
CombatManeuverTable combat_table(std::uint32_t id, std::uint32_t style) {
  CombatManeuverTable t;
  t.id = id;
  for (std::uint32_t height = 1; height <= 3; ++height) {
    for (std::uint32_t type : {1u, 8u}) {
      // Four ids are set aside per height and the type picks one of the first two: height 1 gives
      // 0x10000064 and 0x10000065, height 2 gives 0x10000068 and 0x10000069.
      t.combat_maneuvers.push_back(CombatManeuver{style, height, type, 0, 0x10000060u + height * 4 + (type == 8 ? 1 : 0)});
    }
  }
  // Taken from the finished list, so it has to come after the loops.
  t.num_combat_maneuvers = static_cast<std::uint32_t>(t.combat_maneuvers.size());
  return t;
}

ClothingTable clothing_table() {
  ClothingTable t;
  t.id = 0x10000001;
  ClothingBaseEffect base;
  // The third value of each effect counts its texture pairs, 2 and 0 here, and must be kept in
  // step with the list by hand. The same goes for num_clo_object_effects below.
  base.clo_object_effects = {
      CloObjectEffect{9, 0x01000001, 2, {CloTextureEffect{0x05000001, 0x05000002}, CloTextureEffect{0x05000003, 0x05000004}}},
      CloObjectEffect{10, 0x01000001, 0, {}}};
  base.num_clo_object_effects = 2;
  // Keyed by the setup model the clothing fits, the same id that gender() and heritage() use.
  t.clothing_base_effects[0x02000001] = base;
  CloSubPalEffect pal{0x06006000, 1, {CloSubPalette{2, {CloSubPaletteRange{0, 8}, CloSubPaletteRange{24, 16}}, 0x0F000001}}};
  t.clothing_sub_pal_effects[1] = pal;
  t.clothing_sub_pal_effects[2] = CloSubPalEffect{0x06006001, 0, {}};
  return t;
}

constexpr std::uint32_t SAMPLE_KINEMATICS_ID = 0x0E00F001;

}  // namespace

// Writes the tables to the portal map. An id that a record also stores is passed separately as the
// map key, so the two have to be changed together.
Result<void> add_tables(SampleWorld& world) {
  const auto add = [&](std::uint32_t id, const auto& rec, bool compress = false) {
    return put_record(world.portal, id, rec, compress);
  };
  // The whole list is evaluated, left to right, before the loop looks at a result. A failed record
  // therefore doesn't stop the later ones from being stored; the first failure in list order is
  // returned.
  for (auto r : {add(CharGen::FILE_ID, char_gen(), true), add(ChatPoseTable::FILE_ID, chat_pose_table()),
                 add(SkillTable::FILE_ID, skill_table()), add(SpellTable::FILE_ID, spell_table(), true),
                 add(XpTable::FILE_ID, xp_table()), add(SpellComponentsTable::FILE_ID, components_table()),
                 add(ContractTable::FILE_ID, contract_table()), add(0x09000001, motion_table(0x09000001, 1.25f)),
                 add(0x09000002, motion_table(0x09000002, 0.75f)), add(0x30000000, combat_table(0x30000000, 0x8000003C)),
                 add(0x30000001, combat_table(0x30000001, 0x8000003E)), add(0x10000001, clothing_table())}) {
    if (!r) return r;
  }
  // The kinematics file of the two motion tables, stored at an id no kind claims (it is parsed
  // by name only).
  MotionKinematicsBuilder kinematics;
  // Ids and speeds must repeat those of the motion tables stored above, or the kinematics would
  // describe different motions.
  kinematics.add_table(motion_table(0x09000001, 1.25f));
  kinematics.add_table(motion_table(0x09000002, 0.75f));
  // finish() is called on an rvalue, so the builder shouldn't be used after this; both tables have
  // to be added first.
  if (auto r = add(SAMPLE_KINEMATICS_ID, std::move(kinematics).finish()); !r) return r;
  return {};
}

}  // namespace kestrine_sample
