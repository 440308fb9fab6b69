// The character-generation table (portal file 0x0E000002): the starting towns with their arrival
// points, and per heritage the stat templates, skills and, per gender, the base appearance and
// every appearance option of the creation screen.
//
// These records add no field contexts of their own: a short read is the plain end of data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/graphics.hpp"
#include "kestrine_dat/well_known_ids.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// A point in the world: the cell it lies in and the placement within it (32 bytes).
struct Position {
  std::uint32_t cell_id = 0;
  Frame frame;

  static constexpr std::string_view record_name = "Position";
  static constexpr bool field_contexts = false;
  // The order of this tuple, not the order of the members, is the stored order, and one list
  // serves both reading and writing, so moving an entry changes the format in both directions.
  // Here the cell comes first with 4 bytes and the frame takes the other 28 of the 32. The records
  // below work the same way.
  static constexpr auto fields() {
    return std::tuple{field("cell_id", &Position::cell_id), field("frame", &Position::frame)};
  }
};

// An identifier stored in 2 or 4 bytes below a type prefix: a u16 with bit 15 clear is the low
// part alone; with it set, its low 14 bits are bits 16..29 and a second u16 the low 16 bits.
template <std::uint32_t Prefix>
struct PackedId {
  static BinResult<void> read(Reader& r, std::uint32_t& m) {
    // The first half alone decides the length, so it has to be read and tested before anything
    // more is taken. A failed read returns before m is assigned and leaves it as it was.
    auto first = r.u16();
    if (!first) return std::unexpected(std::move(first.error()));
    if ((*first & 0x8000u) == 0) {
      // Short form: with bit 15 clear the value is at most 0x7FFF. Under the prefix 0x04000000 a
      // stored 0x1234 becomes 0x04001234.
      m = Prefix + *first;
      return {};
    }
    auto second = r.u16();
    if (!second) return std::unexpected(std::move(second.error()));
    // The mask drops the marker bit 15 and also bit 14, which plays no part in the value. The
    // halves are stored high first: 0x8001 then 0x2345 under 0x05000000 gives 0x05012345. The
    // prefix is added rather than ORed in because a 30-bit low part can overlap its bits:
    // 0x04000000 plus 0x04000001 is 0x08000001, where an OR would lose the carry.
    m = Prefix + ((static_cast<std::uint32_t>(*first & 0x3FFFu) << 16) + *second);
    return {};
  }
  static BinResult<void> write(Writer& w, const std::uint32_t& m) {
    // The subtraction is unsigned, so an id below the prefix wraps to a huge value and ends in the
    // error branch. With the prefix 0x04000000 an id of 0 gives 0xFC000000, far above the 30-bit
    // limit.
    const std::uint32_t v = m - Prefix;
    // Only values below 0x8000 fit the short form, since bit 15 is the marker. 0x04009ABC
    // therefore takes the long form although its low part fits in 16 bits: it is written as
    // 0x8000, then 0x9ABC.
    if (v < 0x8000u) {
      w.u16(static_cast<std::uint16_t>(v));
    } else if (v <= 0x3FFFFFFFu) {
      // The upper limit of 0x3FFFFFFF keeps v >> 16 within 14 bits, so it cannot run into the
      // marker bit, and the reader's mask gives back exactly what was stored.
      w.u16(static_cast<std::uint16_t>(0x8000u | (v >> 16)));
      w.u16(static_cast<std::uint16_t>(v & 0xFFFFu));
    } else {
      // Neither half of the id has been written when this error is returned, but fields that came
      // before it in the record may already be in the writer.
      return std::unexpected(kestrine_common::bin::BinError::custom(
          w.pos(), fmt::format("id {:08X} cannot be stored below the prefix {:08X}", m, Prefix)));
    }
    return {};
  }
  // These two overloads let a FileId member use the same codec: they pass on the number inside, so
  // the encoding itself exists once, in the overloads above.
  static BinResult<void> read(Reader& r, FileId& m) { return read(r, m.id); }
  static BinResult<void> write(Writer& w, const FileId& m) { return write(w, m.id); }
};
// A prefix is not stored. It is subtracted on write and added on read, so changing one of these
// changes the id that every stored value of that kind reads as.
inline constexpr std::uint32_t PALETTE_ID_PREFIX = 0x04000000;
inline constexpr std::uint32_t TEXTURE_ID_PREFIX = 0x05000000;
inline constexpr std::uint32_t GFX_OBJ_ID_PREFIX = 0x01000000;

// A palette position stored as a byte counting units of 8 entries.
struct EightsU8 {
  // One byte in steps of 8 covers positions 0 to 2040: a stored 3 means entry 24. A position that
  // is not a multiple of 8 has no exact stored form.
  static BinResult<void> read(Reader& r, std::uint32_t& m);
  static BinResult<void> write(Writer& w, const std::uint32_t& m);
};
// A colour count stored as a byte counting units of 8, where 0 stands for 2048.
struct ColorCountU8 {
  // A stored 1 means 8 colours and 255 means 2040; 0 is taken for 2048, which leaves a count of no
  // colours without a stored form.
  static BinResult<void> read(Reader& r, std::uint32_t& m);
  static BinResult<void> write(Writer& w, const std::uint32_t& m);
};

// One palette swap of an ObjDesc, 4 or 6 bytes long depending on the form of its id.
struct SubPalette {
  FileId sub_id = 0;  // a palette id
  std::uint32_t offset = 0;
  std::uint32_t num_colors = 0;

  static constexpr std::string_view record_name = "SubPalette";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // In stored form the id 0x04001234 with offset 24 and 2048 colours is the u16 0x1234, then the
    // bytes 3 and 0.
    return std::tuple{field<PackedId<PALETTE_ID_PREFIX>>("sub_id", &SubPalette::sub_id),
                      field<EightsU8>("offset", &SubPalette::offset),
                      field<ColorCountU8>("num_colors", &SubPalette::num_colors)};
  }
};

struct TextureChange {
  std::uint8_t part_index = 0;
  // Both ids must be set before writing: the default 0 lies below the texture prefix and PackedId
  // rejects it.
  FileId old_texture = 0;
  FileId new_texture = 0;

  static constexpr std::string_view record_name = "TextureChange";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    // Each id picks its short or long form on its own, so an entry takes 5, 7 or 9 bytes and the
    // next one starts wherever it ends, without padding.
    return std::tuple{field("part_index", &TextureChange::part_index),
                      field<PackedId<TEXTURE_ID_PREFIX>>("old_texture", &TextureChange::old_texture),
                      field<PackedId<TEXTURE_ID_PREFIX>>("new_texture", &TextureChange::new_texture)};
  }
};

// One part swap, 3 or 5 bytes long. As with textures, the default part_id of 0 cannot be written,
// being below its prefix.
struct AnimPartChange {
  std::uint8_t part_index = 0;
  FileId part_id = 0;  // a graphics object id

  static constexpr std::string_view record_name = "AnimPartChange";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    return std::tuple{field("part_index", &AnimPartChange::part_index),
                      field<PackedId<GFX_OBJ_ID_PREFIX>>("part_id", &AnimPartChange::part_id)};
  }
};

// Reads exactly `count` texture or part changes (the count comes from an ObjDesc's header).
template <class T>
BinResult<std::vector<T>> read_exact_count_vec(Reader& r, std::size_t count) {
  // The vector is local until the read succeeds, so a failure part-way hands the caller the error
  // alone and no partial list.
  std::vector<T> v;
  auto res = kestrine_common::bin::read_n(r, count, v);
  if (!res) return std::unexpected(std::move(res.error()));
  return v;
}

// The palette, texture and part swaps the creation screen applies to a model; aligned to 4 on
// both sides, its counts one byte each.
struct ObjDesc {
  std::optional<FileId> palette_id;  // held exactly when there are sub-palettes
  std::vector<SubPalette> subpalettes;
  std::vector<TextureChange> texture_changes;
  std::vector<AnimPartChange> anim_part_changes;

  static constexpr std::string_view record_name = "ObjDesc";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // Reading and writing need separate tests for the palette id. On read the id comes before the
    // sub-palettes, so that vector is still empty and only the count kept in slot 0 can tell
    // whether an id follows.
    constexpr auto palettes_read = [](const ObjDesc&, const ReadState& st) { return st.counts[0] != 0; };
    // On write there is no count that was read, so the list itself decides. An id set beside an
    // empty list would be left out by this test, which is the mismatch check_write guards against.
    constexpr auto palettes_held = [](const ObjDesc& d) { return !d.subpalettes.empty(); };
    // The three counts are stored together ahead of the lists, so each waits in its slot until its
    // list is reached; a slot number must match between count_slot and list_by. Marker and counts
    // fill 4 bytes, so counts of 0, 0, 0 make a 4-byte record. Counts of 1, 0, 0 with short ids
    // add 2 bytes of palette id and 4 of sub-palette, and the closing alignment pads these 10
    // bytes to 12.
    return std::tuple{align4(),
                      skip("_marker", 1),
                      count_slot<std::uint8_t, 0, Narrowing>("_palette_count", &ObjDesc::subpalettes),
                      count_slot<std::uint8_t, 1, Narrowing>("_texture_change_count", &ObjDesc::texture_changes),
                      count_slot<std::uint8_t, 2, Narrowing>("_part_change_count", &ObjDesc::anim_part_changes),
                      when(palettes_read, palettes_held,
                           field<PackedId<PALETTE_ID_PREFIX>>("palette_id", &ObjDesc::palette_id)),
                      list_by("subpalettes", &ObjDesc::subpalettes, Slot<0>{}),
                      list_by("texture_changes", &ObjDesc::texture_changes, Slot<1>{}),
                      list_by("anim_part_changes", &ObjDesc::anim_part_changes, Slot<2>{}),
                      align4()};
  }
  // A palette id without sub-palettes (or sub-palettes without one) would not read back.
  BinResult<void> check_write(const Writer& w) const;
  // The call is qualified because plain read would name this member inside the class. The generic
  // reader follows fields(), so the layout is described in one place.
  static BinResult<ObjDesc> read(Reader& r) { return kestrine_common::bin::read<ObjDesc>(r); }
};

struct HairStyle {
  FileId icon_id = 0;
  // Any other byte, such as 2, reads as false.
  bool bald = false;  // stored as a byte that is 1 exactly when true
  FileId alternate_setup_id = 0;
  ObjDesc obj_desc;

  static constexpr std::string_view record_name = "HairStyle";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // The one-byte flag can leave the following id off a 4-byte boundary, and that id is read
    // where it stands. Only the alignment at the start of ObjDesc brings the cursor back to a
    // multiple of 4.
    return std::tuple{field("icon_id", &HairStyle::icon_id), field<BoolIsOne<std::uint8_t>>("bald", &HairStyle::bald),
                      field("alternate_setup_id", &HairStyle::alternate_setup_id),
                      field("obj_desc", &HairStyle::obj_desc)};
  }
};

struct EyeStrip {
  FileId icon_id = 0;
  FileId bald_icon_id = 0;
  ObjDesc obj_desc;
  ObjDesc bald_obj_desc;

  static constexpr std::string_view record_name = "EyeStrip";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    // Both icons are stored before both descriptions, so the bald variant is not one contiguous
    // block.
    return std::tuple{field("icon_id", &EyeStrip::icon_id), field("bald_icon_id", &EyeStrip::bald_icon_id),
                      field("obj_desc", &EyeStrip::obj_desc), field("bald_obj_desc", &EyeStrip::bald_obj_desc)};
  }
};

// Shared by the nose and mouth lists of CharacterGenGender, which differ only in where they are
// stored.
struct FaceStrip {
  FileId icon_id = 0;
  ObjDesc obj_desc;

  static constexpr std::string_view record_name = "FaceStrip";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    return std::tuple{field("icon_id", &FaceStrip::icon_id), field("obj_desc", &FaceStrip::obj_desc)};
  }
};

// Shared by the headgear, shirt, pants and footwear lists; an entry does not say which of them it
// belongs to.
struct Gear {
  std::string name;
  FileId clothing_table_id = 0;
  std::uint32_t weenie_default = 0;

  static constexpr std::string_view record_name = "Gear";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<SevenBitLengthString>("name", &Gear::name),
                      field("clothing_table_id", &Gear::clothing_table_id),
                      field("weenie_default", &Gear::weenie_default)};
  }
};

// The base appearance and the options for one gender of a heritage. Each list carries its own
// count, so the lists may differ in length and an index into one means nothing in another.
struct CharacterGenGender {
  std::string name;
  std::uint32_t scale = 0;
  FileId setup_id = 0;
  FileId sound_table_id = 0;
  FileId icon_id = 0;
  FileId base_palette_id = 0;
  FileId skin_palette_set_id = 0;
  FileId physics_table_id = 0;
  FileId motion_table_id = 0;
  FileId combat_table_id = 0;
  ObjDesc base_obj_desc;
  std::vector<std::uint32_t> hair_color_list;
  std::vector<HairStyle> hair_style_list;
  std::vector<std::uint32_t> eye_color_list;
  std::vector<EyeStrip> eye_strip_list;
  std::vector<FaceStrip> nose_strip_list;
  std::vector<FaceStrip> mouth_strip_list;
  std::vector<Gear> headgear_list;
  std::vector<Gear> shirt_list;
  std::vector<Gear> pants_list;
  std::vector<Gear> footwear_list;
  std::vector<std::uint32_t> clothing_color_list;

  static constexpr std::string_view record_name = "CharacterGenGender";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using G = CharacterGenGender;
    // The name varies in length, so no later field has a fixed offset, and the padding around
    // base_obj_desc depends on where the name ended. An entry moved or left out here makes every
    // field after it read the wrong bytes.
    return std::tuple{field<SevenBitLengthString>("name", &G::name),
                      field("scale", &G::scale),
                      field("setup_id", &G::setup_id),
                      field("sound_table_id", &G::sound_table_id),
                      field("icon_id", &G::icon_id),
                      field("base_palette_id", &G::base_palette_id),
                      field("skin_palette_set_id", &G::skin_palette_set_id),
                      field("physics_table_id", &G::physics_table_id),
                      field("motion_table_id", &G::motion_table_id),
                      field("combat_table_id", &G::combat_table_id),
                      field("base_obj_desc", &G::base_obj_desc),
                      field<CompressedCountList<>>("hair_color_list", &G::hair_color_list),
                      field<CompressedCountList<>>("hair_style_list", &G::hair_style_list),
                      field<CompressedCountList<>>("eye_color_list", &G::eye_color_list),
                      field<CompressedCountList<>>("eye_strip_list", &G::eye_strip_list),
                      field<CompressedCountList<>>("nose_strip_list", &G::nose_strip_list),
                      field<CompressedCountList<>>("mouth_strip_list", &G::mouth_strip_list),
                      field<CompressedCountList<>>("headgear_list", &G::headgear_list),
                      field<CompressedCountList<>>("shirt_list", &G::shirt_list),
                      field<CompressedCountList<>>("pants_list", &G::pants_list),
                      field<CompressedCountList<>>("footwear_list", &G::footwear_list),
                      field<CompressedCountList<>>("clothing_color_list", &G::clothing_color_list)};
  }
};

// A ready-made choice of attributes and skills offered by a heritage; HeritageGroup holds a list
// of them.
struct CharacterTemplate {
  std::string name;
  FileId icon_id = 0;
  std::uint32_t title_id = 0;
  std::uint32_t strength = 0;
  std::uint32_t endurance = 0;
  std::uint32_t coordination = 0;
  std::uint32_t quickness = 0;
  std::uint32_t focus = 0;
  std::uint32_t self_value = 0;
  std::vector<std::uint32_t> normal_skills;
  std::vector<std::uint32_t> primary_skills;

  static constexpr std::string_view record_name = "CharacterTemplate";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using T = CharacterTemplate;
    return std::tuple{field<SevenBitLengthString>("name", &T::name),
                      field("icon_id", &T::icon_id),
                      field("title_id", &T::title_id),
                      field("strength", &T::strength),
                      field("endurance", &T::endurance),
                      field("coordination", &T::coordination),
                      field("quickness", &T::quickness),
                      field("focus", &T::focus),
                      field("self_value", &T::self_value),
                      field<CompressedCountList<>>("normal_skills", &T::normal_skills),
                      field<CompressedCountList<>>("primary_skills", &T::primary_skills)};
  }
};

// One skill entry of a heritage, kept as read.
struct HeritageSkill {
  std::uint32_t skill_id = 0;
  std::uint32_t normal_cost = 0;
  std::uint32_t primary_cost = 0;

  static constexpr std::string_view record_name = "HeritageSkill";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    return std::tuple{field("skill_id", &HeritageSkill::skill_id), field("normal_cost", &HeritageSkill::normal_cost),
                      field("primary_cost", &HeritageSkill::primary_cost)};
  }
};

// All that one heritage offers. It is stored in line within CharGen, so a heritage can only be
// reached by reading those before it.
struct HeritageGroup {
  std::string name;
  FileId icon_id = 0;
  FileId setup_id = 0;
  FileId environment_setup_id = 0;
  std::uint32_t attribute_credits = 0;
  std::uint32_t skill_credits = 0;
  // Both lists refer to CharGen::starter_areas by position, so inserting or reordering areas there
  // changes what these numbers point at.
  std::vector<std::uint32_t> primary_start_areas;    // starter-area indices
  std::vector<std::uint32_t> secondary_start_areas;  // starter-area indices
  std::vector<HeritageSkill> skills;
  std::vector<CharacterTemplate> templates;
  // The key is signed here, unlike the unsigned key of CharGen::heritage_groups. The map holds the
  // genders in ascending key order, so the order they were stored in is not kept.
  std::map<std::int32_t, CharacterGenGender> genders;

  static constexpr std::string_view record_name = "HeritageGroup";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    using H = HeritageGroup;
    // One reserved byte stands between the templates and the genders, and no member keeps it.
    // Without the skip it would be taken for the start of the genders' count, and everything after
    // would be misread.
    return std::tuple{field<SevenBitLengthString>("name", &H::name),
                      field("icon_id", &H::icon_id),
                      field("setup_id", &H::setup_id),
                      field("environment_setup_id", &H::environment_setup_id),
                      field("attribute_credits", &H::attribute_credits),
                      field("skill_credits", &H::skill_credits),
                      field<CompressedCountList<>>("primary_start_areas", &H::primary_start_areas),
                      field<CompressedCountList<>>("secondary_start_areas", &H::secondary_start_areas),
                      field<CompressedCountList<>>("skills", &H::skills),
                      field<CompressedCountList<>>("templates", &H::templates),
                      skip("_reserved", 1),
                      field<CompressedCountMap<>>("genders", &H::genders)};
  }
};

// A named town with its arrival points, each a 32-byte Position. Heritages refer to it by its
// place in the list, not by name.
struct StarterArea {
  std::string name;
  std::vector<Position> locations;

  static constexpr std::string_view record_name = "StarterArea";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field<SevenBitLengthString>("name", &StarterArea::name),
                      field<CompressedCountList<>>("locations", &StarterArea::locations)};
  }
};

// The root of the table: it holds the towns and the heritages, each heritage its genders, and each
// gender the options built on ObjDesc. Everything is held by value, so a CharGen owns the whole
// tree and copying one copies all of it.
struct CharGen {
  static constexpr std::uint32_t FILE_ID = well_known_ids::CHAR_GEN;

  FileId id = 0;
  std::vector<StarterArea> starter_areas;
  std::map<std::uint32_t, HeritageGroup> heritage_groups;

  static constexpr std::string_view record_name = "CharGen";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    // Two reserved runs belong to the layout, 4 bytes after the id and 1 byte before the
    // heritages, and neither has a member. Without the first, its opening byte would be read as
    // the count of starter areas.
    return std::tuple{field("id", &CharGen::id), skip("_reserved", 4),
                      field<CompressedCountList<>>("starter_areas", &CharGen::starter_areas), skip("_reserved", 1),
                      field<CompressedCountMap<>>("heritage_groups", &CharGen::heritage_groups)};
  }
  // The result is either the whole table or the first error met; a failure deep inside one
  // gender's options fails the entire read.
  static BinResult<CharGen> read(Reader& r) { return kestrine_common::bin::read<CharGen>(r); }
};

}  // namespace kestrine_dat
