// Content types of file ids. A portal kind's value is the top byte of its ids; the cell
// database's kinds and the two special kinds lie outside 1..253.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrine_dat {

enum class DatFileType : std::int32_t {
  Custom = -256,  // content that is not the game's own (any namespace but the two retail ones)
  Model = 0x01,
  Setup = 0x02,
  Animation = 0x03,
  Palette = 0x04,
  SurfaceTexture = 0x05,
  Texture = 0x06,
  Surface = 0x08,
  MotionTable = 0x09,
  Audio = 0x0A,
  Environment = 0x0D,
  Table = 0x0E,
  PaletteSet = 0x0F,
  Clothing = 0x10,
  DegradeInfo = 0x11,
  Scene = 0x12,
  Region = 0x13,
  Keymap = 0x14,
  Portal15 = 0x15,  // a portal kind the library does not parse
  SoundTable = 0x20,
  EnumMapper = 0x22,
  StringTable = 0x23,
  DidMapper = 0x25,
  ActionMap = 0x26,
  Portal27 = 0x27,  // a portal kind the library does not parse
  CombatTable = 0x30,  // combat maneuver tables
  LanguageString = 0x31,
  ParticleEmitter = 0x32,
  PhysicsScript = 0x33,
  Portal34 = 0x34,  // a portal kind the library does not parse
  Portal39 = 0x39,  // a portal kind the library does not parse
  Font = 0x40,
  LanguageTable = 0x41,  // the string table of the language texts
  Portal78 = 0x78,  // a portal kind the library does not parse
  EnvCell = 253,
  Landblock = 254,
  LandblockInfo = 255,
  Iteration = 0xFE01,
};

// Which retail database an id comes from.
enum class DatKind : std::uint8_t { Portal, Cell };

// The id of a database's iteration record, in either database.
inline constexpr std::uint32_t ITERATION_FILE_ID = 0xFFFF0001;

// Every variant, in value order.
const std::array<DatFileType, 38>& all_dat_file_types();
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
