/*
 * Decides what type a dat file has from its id, and converts types to and from names and numeric
 * values. One macro-expanded list feeds the name table, the list of all types and a 256-entry
 * lookup by top byte, so a type added to that list reaches all three. Portal ids are classified by
 * their top byte, cell ids by their low 16 bits, and ids in other namespaces count as custom.
 */
#include "kestrine_dat/file_type/mod.hpp"

#include <algorithm>

#include "kestrine_dat/resource.hpp"

namespace kestrine_dat {

namespace {
struct Named {
  DatFileType type;
  std::string_view name;
};
using T = DatFileType;
constexpr std::array<Named, DAT_FILE_TYPE_COUNT> kNames = {{
#define KESTRINE_DAT_FILE_TYPE_NAMED(name, value) {T::name, #name},
    KESTRINE_DAT_FILE_TYPES(KESTRINE_DAT_FILE_TYPE_NAMED)
#undef KESTRINE_DAT_FILE_TYPE_NAMED
}};

constexpr std::array<DatFileType, DAT_FILE_TYPE_COUNT> kAll = [] {
  std::array<DatFileType, DAT_FILE_TYPE_COUNT> a{};
  for (std::size_t i = 0; i < kNames.size(); ++i) a[i] = kNames[i].type;
  return a;
}();

// Portal kinds by top byte.
constexpr std::array<std::optional<DatFileType>, 256> kByTopByte = [] {
  std::array<std::optional<DatFileType>, 256> a{};
  for (const auto& n : kNames) {
    const auto v = static_cast<std::int32_t>(n.type);
    // Values outside 1 to 0x78 get no slot, so a top byte without a listed type stays nullopt.
    if (v >= 1 && v <= 0x78) a[static_cast<std::size_t>(v)] = n.type;
  }
  return a;
}();
}  // namespace

const std::array<DatFileType, DAT_FILE_TYPE_COUNT>& all_dat_file_types() { return kAll; }

// Scans the list in order; a value that is not listed gives nullopt instead of an unchecked cast.
std::optional<DatFileType> dat_file_type_from_value(std::int32_t value) {
  for (const auto& n : kNames) {
    if (static_cast<std::int32_t>(n.type) == value) return n.type;
  }
  return std::nullopt;
}

std::string_view to_string(DatFileType t) {
  for (const auto& n : kNames) {
    if (n.type == t) return n.name;
  }
  return "Unknown";
}

std::optional<DatFileType> dat_file_type_from_name(std::string_view name) {
  for (const auto& n : kNames) {
    if (n.name == name) return n.type;
  }
  return std::nullopt;
}

std::optional<DatFileType> from_id(std::uint32_t id) {
  // The iteration id is matched whole, before its top byte can be taken for a type.
  if (id == ITERATION_FILE_ID) return DatFileType::Iteration;
  return kByTopByte[id >> 24];
}

std::optional<DatFileType> from_id_in_dat(std::uint32_t id, DatKind kind) {
  if (kind == DatKind::Portal) return from_id(id);
  if (id == ITERATION_FILE_ID) return DatFileType::Iteration;
  // In a cell dat 0xA9B4FFFF is a Landblock, 0xA9B4FFFE its LandblockInfo and 0xA9B40100 an
  // EnvCell. Unlike the portal branch, this one always finds a type.
  switch (id & 0xFFFF) {
    case 0xFFFF:
      return DatFileType::Landblock;
    case 0xFFFE:
      return DatFileType::LandblockInfo;
    default:
      return DatFileType::EnvCell;
  }
}

std::optional<DatFileType> classify(std::string_view ns, std::uint32_t id) {
  if (ns == EOR_PORTAL_NAMESPACE) return from_id_in_dat(id, DatKind::Portal);
  if (ns == EOR_CELL_NAMESPACE) return from_id_in_dat(id, DatKind::Cell);
  return DatFileType::Custom;
}

const std::array<DatFileType, 22>& essential_types() {
  static constexpr std::array<DatFileType, 22> kEssential = {
      T::Model,           T::Setup,         T::Audio,       T::Environment, T::Table,     T::Region,
      T::ParticleEmitter, T::PhysicsScript, T::Portal34,    T::SoundTable,  T::Landblock, T::LandblockInfo,
      T::EnvCell,         T::PaletteSet,    T::DegradeInfo, T::Keymap,      T::Portal15,  T::EnumMapper,
      T::DidMapper,       T::Portal27,      T::Portal39,    T::Portal78};
  return kEssential;
}

}  // namespace kestrine_dat
