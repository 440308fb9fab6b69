// Environments (portal files 0x0Dxxxxxx): libraries of cell structures, the meshes that
// interior cells place in the world.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_dat/graphics.hpp"
#include "kestrine_dat/physics.hpp"

namespace kestrine_dat {

// One cell structure: a mesh, its portal polygons and three BSP trees. Its two alignment
// points are absolute: they count from the start of the environment's bytes.
struct CellStruct {
  CVertexArray vertex_array;
  PolygonMap polygons;
  std::vector<std::uint16_t> portals;  // polygon ids of the portal polygons, in file order
  BspNode cell_bsp;
  PolygonMap physics_polygons;
  BspNode physics_bsp;
  std::optional<BspNode> drawing_bsp;

  static constexpr std::string_view record_name = "CellStruct";
  static constexpr auto fields() {
    return std::tuple{field("vertex_array", &CellStruct::vertex_array),
                      field("polygons", &CellStruct::polygons),
                      field("portals", &CellStruct::portals),
                      field("cell_bsp", &CellStruct::cell_bsp),
                      field("physics_polygons", &CellStruct::physics_polygons),
                      field("physics_bsp", &CellStruct::physics_bsp),
                      field("drawing_bsp", &CellStruct::drawing_bsp)};
  }
  static BinResult<CellStruct> read(Reader& r);
  BinResult<void> write(Writer& w) const;
};

struct Environment {
  std::uint32_t id = 0;
  std::map<std::uint32_t, CellStruct> cells;  // keyed by index within the environment

  static constexpr std::string_view record_name = "Environment";
  static constexpr auto fields() {
    return std::tuple{field("id", &Environment::id), field("cells", &Environment::cells)};
  }

  // Parses one environment; bytes after the last structure are not examined.
  static BinResult<Environment> unpack(Reader& r);
  static BinResult<Environment> unpack(std::span<const std::uint8_t> bytes);
  // Writes the environment, structures in ascending key order. Positions are absolute, so
  // write at the start of a buffer (as a file is) to get the file's alignment.
  BinResult<void> pack(Writer& w) const;
  BinResult<kestrine_common::bin::Bytes> pack() const;

  static BinResult<Environment> read(Reader& r) { return unpack(r); }
  BinResult<void> write(Writer& w) const { return pack(w); }
};

}  // namespace kestrine_dat
