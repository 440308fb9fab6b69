// Interior cells (cell files 0xXXYY0100..0xXXYYFFFD): one cell structure of an environment
// placed in the world, with its surfaces, portals to neighbouring cells and static objects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// The identifier prefix of surface files, which cells' surface indices are OR-ed into.
inline constexpr std::uint32_t SURFACE_ID_PREFIX = 0x08000000;

// The surface file identifier of a cell's 16-bit surface index.
constexpr std::uint32_t surface_did_for_envcell_index(std::uint16_t index) { return SURFACE_ID_PREFIX | index; }

// A portal to a neighbouring cell: 8 bytes.
struct CellPortal {
  std::uint16_t flags = 0;
  std::uint16_t polygon_id = 0;
  std::uint16_t other_cell_id = 0;
  std::uint16_t other_portal_id = 0;

  static constexpr std::string_view record_name = "CellPortal";
  static constexpr auto fields() {
    return std::tuple{field("flags", &CellPortal::flags), field("polygon_id", &CellPortal::polygon_id),
                      field("other_cell_id", &CellPortal::other_cell_id),
                      field("other_portal_id", &CellPortal::other_portal_id)};
  }
};

// An object placed in a cell: 32 bytes.
struct Stab {
  FileId stab_id = 0;
  Frame position;

  static constexpr std::string_view record_name = "Stab";
  static constexpr auto fields() { return std::tuple{field("stab_id", &Stab::stab_id), field("position", &Stab::position)}; }
};

// Bits of EnvCell::flags; other bits are carried as read.
struct EnvCellFlags {
  static constexpr std::uint32_t SEEN_OUTSIDE = 0x1;
  static constexpr std::uint32_t HAS_STATIC_OBJS = 0x2;
  static constexpr std::uint32_t HAS_RESTRICTION_OBJ = 0x8;
};

struct EnvCell {
  FileId id = 0;
  std::uint32_t flags = 0;  // written as stored; must agree with the optional parts held
  std::uint32_t cell_id = 0;
  std::vector<std::uint16_t> surfaces;  // at most 255; see surface_did_for_envcell_index
  std::uint16_t environment_id = 0;
  std::uint16_t cell_structure = 0;
  Frame position;
  std::vector<CellPortal> cell_portals;  // at most 255
  std::vector<std::uint16_t> cell_refs;  // at most 65535
  std::vector<Stab> static_objects;      // stored when flags has HAS_STATIC_OBJS
  std::optional<std::uint32_t> restriction_obj;  // stored when flags has HAS_RESTRICTION_OBJ

  static constexpr std::string_view record_name = "EnvCell";
  static constexpr bool field_contexts = false;  // only the records it holds add contexts
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    constexpr auto statics = [](const EnvCell& c) { return (c.flags & EnvCellFlags::HAS_STATIC_OBJS) != 0; };
    constexpr auto restriction = [](const EnvCell& c) { return (c.flags & EnvCellFlags::HAS_RESTRICTION_OBJ) != 0; };
    return std::tuple{field("id", &EnvCell::id),
                      field("flags", &EnvCell::flags),
                      field("cell_id", &EnvCell::cell_id),
                      count_slot<std::uint8_t, 0, Narrowing>("num_surfaces", &EnvCell::surfaces),
                      count_slot<std::uint8_t, 1, Narrowing>("num_portals", &EnvCell::cell_portals),
                      count_slot<std::uint16_t, 2, Narrowing>("num_cell_refs", &EnvCell::cell_refs),
                      list_by("surfaces", &EnvCell::surfaces, Slot<0>{}),
                      field("environment_id", &EnvCell::environment_id),
                      field("cell_structure", &EnvCell::cell_structure),
                      field("position", &EnvCell::position),
                      list_by("cell_portals", &EnvCell::cell_portals, Slot<1>{}),
                      list_by("cell_refs", &EnvCell::cell_refs, Slot<2>{}),
                      when(statics, field<U32CountList<>>("static_objects", &EnvCell::static_objects)),
                      when(restriction, field("restriction_obj", &EnvCell::restriction_obj))};
  }
  // Parts the flags do not announce would be lost, and an announced restriction object that is
  // not held would leave the file short: both are refused before anything is written.
  BinResult<void> check_write(const Writer& w) const;

  static BinResult<EnvCell> unpack(Reader& r);
  static BinResult<EnvCell> unpack(std::span<const std::uint8_t> bytes);
  // Fails, with "out of range integral type conversion attempted", when a list outgrows its
  // stored count (255 surfaces, 255 portals, 65535 cell references), and, before writing
  // anything, when `flags` disagree with the static objects or restriction object held.
  BinResult<void> pack(Writer& w) const;
  BinResult<kestrine_common::bin::Bytes> pack() const;
  // Drops the surface list; everything else stays.
  void prune() { surfaces.clear(); }
};

}  // namespace kestrine_dat
