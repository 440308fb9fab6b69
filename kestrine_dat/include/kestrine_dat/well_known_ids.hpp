// Fixed file ids of the portal database, by family.
#pragma once

#include <cstdint>

namespace kestrine_dat::well_known_ids {

// Rule tables (top byte 0x0E).
inline constexpr std::uint32_t CHAR_GEN = 0x0E000002;
inline constexpr std::uint32_t SKILL_TABLE = 0x0E000004;
inline constexpr std::uint32_t CHAT_POSE_TABLE = 0x0E000007;
inline constexpr std::uint32_t SPELL_TABLE = 0x0E00000E;
inline constexpr std::uint32_t SPELL_COMPONENTS_TABLE = 0x0E00000F;
inline constexpr std::uint32_t XP_TABLE = 0x0E000018;
inline constexpr std::uint32_t CONTRACT_TABLE = 0x0E00001D;

// The tables a client needs at start-up, in the order the boot manifest keeps them.
inline constexpr std::uint32_t BOOT_TABLES[] = {CHAR_GEN, CHAT_POSE_TABLE, SKILL_TABLE, SPELL_TABLE, XP_TABLE};

// Enumeration mappers (top byte 0x22).
namespace enum_mapper {
inline constexpr std::uint32_t PROPERTY_NAMES = 0x22000001;
inline constexpr std::uint32_t CHARACTER_TITLES = 0x22000002;
inline constexpr std::uint32_t SKILL_NAMES = 0x22000003;
}  // namespace enum_mapper

// Enumeration-id maps (top byte 0x25).
namespace enum_id_map {
inline constexpr std::uint32_t MASTER = 0x25000000;
inline constexpr std::uint32_t PROPERTIES = 0x25000001;
}  // namespace enum_id_map

// String tables (top byte 0x23), and the one language table.
namespace string_table {
inline constexpr std::uint32_t UI_MESSAGES = 0x23000001;
inline constexpr std::uint32_t CHARACTER_TITLES = 0x23000002;
inline constexpr std::uint32_t ACTION_NAMES = 0x23000005;
inline constexpr std::uint32_t KEY_NAMES = 0x2300000A;
inline constexpr std::uint32_t LANGUAGE = 0x41000000;
}  // namespace string_table

// Character titles: the mapper that names them and the string table that spells them.
namespace character_title {
inline constexpr std::uint32_t TITLE_MAPPER = enum_mapper::CHARACTER_TITLES;
inline constexpr std::uint32_t TITLE_STRINGS = string_table::CHARACTER_TITLES;
}  // namespace character_title

// The master property catalogue: every property's type.
inline constexpr std::uint32_t MASTER_PROPERTY = 0x39000001;

// Key maps (top byte 0x14) and action maps (top byte 0x26).
namespace keymap {
inline constexpr std::uint32_t DEFAULT = 0x14000002;
inline constexpr std::uint32_t ALTERNATE = 0x14000003;
inline constexpr std::uint32_t DEFAULT_ACTIONS = 0x26000000;
}  // namespace keymap

}  // namespace kestrine_dat::well_known_ids
