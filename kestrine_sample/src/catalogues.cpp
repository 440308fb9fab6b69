// The sample world's interface and property catalogues: the names of keys and actions, a
// greeting in the language texts, enumeration and data-id mappers, the default key and action
// maps, the property catalogue with a user-interface state that uses it, and object templates
// with properties of every family.
#include "kestrine_common/bin_codecs.hpp"
#include "kestrine_dat/file_type/action_map.hpp"
#include "kestrine_dat/file_type/did_mapper.hpp"
#include "kestrine_dat/file_type/keymap.hpp"
#include "kestrine_dat/file_type/master_property.hpp"
#include "kestrine_dat/file_type/state_desc.hpp"
#include "kestrine_dat/weenie.hpp"
#include "kestrine_dat/file_type/enum_mapper.hpp"
#include "kestrine_dat/file_type/language_string.hpp"
#include "kestrine_dat/file_type/string_table.hpp"
#include "kestrine_dat/well_known_ids.hpp"
#include "parts.hpp"

namespace kestrine_sample {
namespace {

using namespace kestrine_dat;
namespace ids = kestrine_dat::well_known_ids;

// Used both as the file's key in the portal map and as the id inside the record.
constexpr std::uint32_t kGreeting = 0x31000001;
// Files of no content type of their own, parsed when named (`dump --as`).
constexpr std::uint32_t kMedia = 0x7E000001;
constexpr std::uint32_t kState = 0x7E000002;
// Each template takes the next id, so the two built below land at 0x7F000001 and 0x7F000002.
constexpr std::uint32_t kTemplates = 0x7F000001;  // object templates from here on

// The table carries its own file id, which `add_catalogues` reuses as the key to store it under.
// The same holds for the two tables that follow.
StringTable key_names() {
  StringTable t{ids::string_table::KEY_NAMES, 1, {}};
  t.entries[0x014152D5] = StringTableString{0, {"Left Alt"}, {}, false};
  t.entries[0x04CD833C] = StringTableString{0, {"Left Ctrl"}, {}, false};
  t.entries[0x0A1B2C3D] = StringTableString{0, {"Space"}, {}, false};
  return t;
}

// The entry keys are action numbers: 1 and 2 are the ones that `default_keys` binds and
// `default_actions` describes, so renumbering here means renumbering there.
StringTable action_names() {
  StringTable t{ids::string_table::ACTION_NAMES, 1, {}};
  t.entries[0x00000001] = StringTableString{0, {"Jump"}, {}, false};
  t.entries[0x00000002] = StringTableString{0, {"Walk forward", "Run forward"}, {}, false};
  // The one entry with a filled third field and a true flag: its text has two %s places and the
  // list holds two values.
  t.entries[0x00000003] = StringTableString{0, {"Say %s to %s"}, {0x10, 0x11}, true};
  return t;
}

StringTable ui_messages() {
  StringTable t{ids::string_table::UI_MESSAGES, 1, {}};
  t.entries[0x00000010] = StringTableString{2, {"Welcome to Kestrel Landing."}, {}, false};
  // UTF-8 bytes for an accented e and a long dash, so the tables also carry text beyond ASCII. A
  // hex escape swallows every hex digit that follows it; here the spaces after \xA9 and \x94 end
  // the escapes.
  t.entries[0x00000011] = StringTableString{2, {"Caf\xC3\xA9 \xE2\x80\x94 open"}, {}, false};
  return t;
}

KeyMap default_keys() {
  KeyMap k;
  k.id = ids::keymap::DEFAULT;
  k.name = "DefaultMap";
  k.guid = {0x6B, 0x65, 0x73, 0x74, 0x72, 0x69, 0x6E, 0x65, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  k.devices = {DeviceKeyMapEntry{1, {0x10, 0x11}}, DeviceKeyMapEntry{2, {0x20, 0x21}}};
  k.meta_keys = {ControlSpecification{0x38, 0}, ControlSpecification{0x1D, 0}};  // Alt, Ctrl
  CInputMap moving;
  // The last number of each binding is an action number from `action_names`.
  moving.mappings = {QualifiedControl{{0x39, 0}, 1, 0x00000001},   // Space: jump
                     QualifiedControl{{0x11, 0}, 1, 0x00000002}};  // W: walk forward
  // The count is a field of its own, so it has to be taken after the list is filled; here it
  // becomes 2.
  moving.num_mappings = static_cast<std::uint32_t>(moving.mappings.size());
  // Map number 1 is also the one `default_actions` fills, which lets the bindings and the action
  // descriptions meet.
  k.input_maps[1] = moving;
  return k;
}

ActionMap default_actions() {
  ActionMap a;
  a.id = ids::keymap::DEFAULT_ACTIONS;
  a.input_maps[1][0x00000001] = ActionMapValue{1, {0, 1, 2, 3, 4, 5, 6}};
  a.input_maps[1][0x00000002] = ActionMapValue{3, {7, 0, 0, 0, 0, 0, 0xFFFFFFFF}};
  // Names the table in which actions 1 and 2 have their texts, "Jump" and "Walk forward".
  a.string_table_id = ids::string_table::ACTION_NAMES;
  a.conflicting_maps[1] = ConflictingMap{0, {2, 3}};
  return a;
}

// The catalogue: what type each property key has.
MasterProperty catalogue() {
  using T = BasePropertyType;
  // Keys 101 to 108 are what `pressed_state` refers to. A value stored under a key there has to be
  // of the type given here, for instance a Float under 103.
  MasterProperty m = MasterProperty::from_types({{101, T::Bool},
                                                 {102, T::Integer},
                                                 {103, T::Float},
                                                 {104, T::Color},
                                                 {105, T::DataId},
                                                 {106, T::Array},
                                                 {107, T::Struct},
                                                 {108, T::Vector}});
  m.id = ids::MASTER_PROPERTY;
  m.names = {{101, "Visible"}, {102, "Layer"}, {103, "Opacity"}, {104, "Tint"}, {105, "Image"},
             {106, "Frames"},  {107, "Anchor"}, {108, "Offset"}};
  // A default has the type its key was declared with above: Float for 103, Bool for 101.
  m.properties[103].default_value = BaseProperty{base_property::Float{1.0f}};
  m.properties[101].default_value = BaseProperty{base_property::Bool{true}};
  m.properties[101].available_properties = {{1, 102}};
  return m;
}

// Between its top level, its array and its struct, this state uses all eight keys of the
// catalogue.
StateDesc pressed_state() {
  namespace bp = base_property;
  StateDesc s;
  s.state_id = 1;
  s.pass_to_children = true;
  s.flags = 62;
  // The index in brackets is only the slot within the state; the property's key in the catalogue
  // is the first field of the value, so slot 1 holds property 101.
  s.properties[1] = KeyedProperty{101, BaseProperty{bp::Bool{true}}};
  s.properties[2] = KeyedProperty{103, BaseProperty{bp::Float{0.75f}}};
  s.properties[3] = KeyedProperty{104, BaseProperty{bp::Color{{0x10, 0x20, 0x30, 0xFF}}}};
  // An array is a list, not a map, so both elements can carry the same key, 105.
  s.properties[4] = KeyedProperty{
      106, BaseProperty{bp::Array{{KeyedProperty{105, BaseProperty{bp::DataId{0x06000001}}},
                                   KeyedProperty{105, BaseProperty{bp::DataId{0x06000002}}}}}}};
  // Struct members are numbered from 1 again, apart from the slots of the state. It is filled
  // first and then moved into slot 5.
  bp::Struct anchor;
  anchor.members[1] = KeyedProperty{102, BaseProperty{bp::Integer{-42}}};
  anchor.members[2] = KeyedProperty{108, BaseProperty{bp::Vector{{1.0f, 2.0f, 0.5f}}}};
  s.properties[5] = KeyedProperty{107, BaseProperty{std::move(anchor)}};
  // The image has to stay first: `add_interface` stores the front element as a file of its own.
  // The ids are those of sample files, two textures and the tone.
  s.media = {MediaDesc{MediaType::Image, media::Image{0x06000001, 3}},
             MediaDesc{MediaType::Pause, media::Pause{0.5f, 1.0f}},
             MediaDesc{MediaType::Sound, media::Sound{0x0A000001, 0}},
             MediaDesc{MediaType::Animation, media::Animation{1, 2, {0x06000001, 0x06000002}}}};
  return s;
}

// Object templates with properties of every family.
std::vector<Weenie> templates() {
  std::vector<Weenie> out;
  Weenie lantern;
  lantern.class_id = 0x00001001;
  lantern.weenie_type = 1;
  // Refers into `lantern`, so it must not be used once `lantern` has been moved into the list.
  auto& p = lantern.properties;
  p.apply_raw_int(19, 25);        // value
  p.apply_raw_int(5, 120);        // burden
  p.apply_raw_int64(1, 1500000);  // experience
  p.apply_raw_bool(1, true);
  p.apply_raw_bool(130, false);
  p.apply_raw_float(39, 1.25);
  p.apply_raw_float(8004, 0.5);
  p.apply_raw_string(1, "Brass Lantern");
  p.apply_raw_string(16, "A lantern of polished brass. It smells faintly of whale oil.");
  p.apply_raw_did(1, 0x02000001);  // its setup model
  p.apply_raw_did(8, 0x06000001);  // its icon
  p.apply_raw_iid(2, 0x50000001);
  p.apply_raw_iid(8000, 0x50000002);
  out.push_back(std::move(lantern));
  // The lantern fills all seven families; this one sets only a string, an int and a float, so the
  // other four buckets are written with a count of zero.
  Weenie kestrel;
  kestrel.class_id = 0x00001002;
  kestrel.weenie_type = 10;
  kestrel.properties.apply_raw_string(1, "Kestrel");
  kestrel.properties.apply_raw_int(25, 4);
  kestrel.properties.apply_raw_float(0, 2.0);
  out.push_back(std::move(kestrel));
  return out;
}

Result<void> add_interface(SampleWorld& world) {
  if (auto r = put_record(world.portal, ids::keymap::DEFAULT, default_keys()); !r) return r;
  if (auto r = put_record(world.portal, ids::keymap::DEFAULT_ACTIONS, default_actions()); !r) return r;
  if (auto r = put_record(world.portal, ids::MASTER_PROPERTY, catalogue()); !r) return r;
  // Kept in a variable because it is used twice, whole and for its first media entry.
  const auto state = pressed_state();
  if (auto r = put_record(world.portal, kState, state); !r) return r;
  if (auto r = put_record(world.portal, kMedia, state.media.front()); !r) return r;
  std::uint32_t id = kTemplates;
  for (const auto& t : templates()) {
    // The increment yields the old value, so the first template is stored at `kTemplates` itself.
    // The file id is unrelated to the template's `class_id`.
    if (auto r = put_record(world.portal, id++, t); !r) return r;
  }
  return {};
}

}  // namespace

// Stops at the first record that fails, leaving in `world` what was added before it. The order of
// the calls does not affect the order of the files, since the portal map sorts by id.
Result<void> add_catalogues(SampleWorld& world) {
  if (auto r = add_interface(world); !r) return r;
  StringTable language{ids::string_table::LANGUAGE, 1, {}};
  language.entries[0x00000001] = StringTableString{0, {"English"}, {}, false};
  for (const auto& t : {key_names(), action_names(), ui_messages(), language}) {
    if (auto r = put_record(world.portal, t.id, t); !r) return r;
  }
  if (auto r = put_record(world.portal, kGreeting,
                   LanguageString{kGreeting, "Far to the north the kestrels nest in the cliffs above the harbour."});
      !r) {
    return r;
  }
  EnumMapper skills{ids::enum_mapper::SKILL_NAMES, 0, 1, {{0, "None"}, {1, "Axe"}, {2, "Bow"}, {3, "Dagger"}}};
  if (auto r = put_record(world.portal, skills.id, skills); !r) return r;
  // Ids and names are separate maps joined by their keys: in the second pair, key 2 gives the
  // ACTION_NAMES table in one and "ActionNames" in the other. A new entry therefore needs the same
  // key in both.
  DidMapper master{ids::enum_id_map::MASTER, 1, {{1, ids::enum_mapper::SKILL_NAMES}}, 1, {{1, "SkillNames"}}, 1,
                   {{1, ids::string_table::KEY_NAMES}, {2, ids::string_table::ACTION_NAMES}}, 1,
                   {{1, "KeyNames"}, {2, "ActionNames"}}};
  return put_record(world.portal, master.id, master);
}

}  // namespace kestrine_sample
