// Content types of file ids. A portal kind's value is the top byte of its ids; the cell
// database's kinds and the two special kinds lie outside 1..253.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrine_dat {

// Every content type, in value order: its name and its value. The enumeration, its names and
// the list of all of them come from this one list.
#define KESTRINE_DAT_FILE_TYPES(X) \
  X(Custom, -256)  /* content that is not the game's own (any namespace but the two retail ones) */ \
  X(Model, 0x01) \
  X(Setup, 0x02) \
  X(Animation, 0x03) \
  X(Palette, 0x04) \
  X(SurfaceTexture, 0x05) \
  X(Texture, 0x06) \
  X(Surface, 0x08) \
  X(MotionTable, 0x09) \
  X(Audio, 0x0A) \
  X(Environment, 0x0D) \
  X(Table, 0x0E) \
  X(PaletteSet, 0x0F) \
  X(Clothing, 0x10) \
  X(DegradeInfo, 0x11) \
  X(Scene, 0x12) \
  X(Region, 0x13) \
  X(Keymap, 0x14) \
  X(Portal15, 0x15)  /* a portal kind the library does not parse */ \
  X(SoundTable, 0x20) \
  X(EnumMapper, 0x22) \
  X(StringTable, 0x23) \
  X(DidMapper, 0x25) \
  X(ActionMap, 0x26) \
  X(Portal27, 0x27)  /* a portal kind the library does not parse */ \
  X(CombatTable, 0x30)  /* combat maneuver tables */ \
  X(LanguageString, 0x31) \
  X(ParticleEmitter, 0x32) \
  X(PhysicsScript, 0x33) \
  X(Portal34, 0x34)  /* a portal kind the library does not parse */ \
  X(Portal39, 0x39)  /* a portal kind the library does not parse */ \
  X(Font, 0x40) \
  X(LanguageTable, 0x41)  /* the string table of the language texts */ \
  X(Portal78, 0x78)  /* a portal kind the library does not parse */ \
  X(EnvCell, 253) \
  X(Landblock, 254) \
  X(LandblockInfo, 255) \
  X(Iteration, 0xFE01)

enum class DatFileType : std::int32_t {
#define KESTRINE_DAT_FILE_TYPE_ENUMERATOR(name, value) name = value,
  KESTRINE_DAT_FILE_TYPES(KESTRINE_DAT_FILE_TYPE_ENUMERATOR)
#undef KESTRINE_DAT_FILE_TYPE_ENUMERATOR
};

// How many content types there are.
inline constexpr std::size_t DAT_FILE_TYPE_COUNT = 0
#define KESTRINE_DAT_FILE_TYPE_ONE(name, value) +1
    KESTRINE_DAT_FILE_TYPES(KESTRINE_DAT_FILE_TYPE_ONE);
#undef KESTRINE_DAT_FILE_TYPE_ONE

// Which retail database an id comes from.
enum class DatKind : std::uint8_t { Portal, Cell };

// The id of a database's iteration record, in either database.
inline constexpr std::uint32_t ITERATION_FILE_ID = 0xFFFF0001;

// Every variant, in value order.
const std::array<DatFileType, DAT_FILE_TYPE_COUNT>& all_dat_file_types();
// The variant with this value, if there is one.
std::optional<DatFileType> dat_file_type_from_value(std::int32_t value);
// The variant's name ("Model", "Landblock", ...) and back.
std::string_view to_string(DatFileType t);
std::optional<DatFileType> dat_file_type_from_name(std::string_view name);

// A portal id: the variant whose value is the top byte; nothing for a top byte without one.
std::optional<DatFileType> from_id(std::uint32_t id);
// An id of a known database: in the cell database the low 16 bits decide (0xFFFF Landblock,
// 0xFFFE LandblockInfo, otherwise EnvCell); the iteration record is Iteration in both.
std::optional<DatFileType> from_id_in_dat(std::uint32_t id, DatKind kind);
// An entry of any namespace: the retail namespaces as above, every other namespace Custom.
std::optional<DatFileType> classify(std::string_view ns, std::uint32_t id);

// The types a client needs to run game logic without art, in manifest order.
const std::array<DatFileType, 22>& essential_types();

}  // namespace kestrine_dat
