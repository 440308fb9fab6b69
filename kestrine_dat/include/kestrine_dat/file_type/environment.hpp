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

#include "kestrine_common/file_id.hpp"
#include "kestrine_dat/graphics.hpp"
#include "kestrine_dat/physics.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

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
  static constexpr bool field_contexts = false;  // only the records it holds add contexts
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{count_slot<std::uint32_t, 0>("num_polygons", &CellStruct::polygons),
                      count_slot<std::uint32_t, 1>("num_physics_polygons", &CellStruct::physics_polygons),
                      count_slot<std::uint32_t, 2>("num_portals", &CellStruct::portals),
                      field("vertex_array", &CellStruct::vertex_array),
                      list_by("polygons", &CellStruct::polygons, Slot<0>{}),
                      list_by("portals", &CellStruct::portals, Slot<2>{}),
                      align4(),
                      by_hand("cell_bsp", &CellStruct::cell_bsp, &read_cell_bsp, &write_cell_bsp),
                      list_by("physics_polygons", &CellStruct::physics_polygons, Slot<1>{}),
                      by_hand("physics_bsp", &CellStruct::physics_bsp, &read_physics_bsp, &write_physics_bsp),
                      by_hand("drawing_bsp", &CellStruct::drawing_bsp, &read_drawing_bsp, &write_drawing_bsp),
                      align4()};
  }
  // The BSP trees, whose node forms depend on the tree's kind; the drawing tree follows a u32
  // marker that says whether it is there.
  static BinResult<void> read_cell_bsp(Reader& r, CellStruct& c);
  static BinResult<void> write_cell_bsp(Writer& w, const CellStruct& c);
  static BinResult<void> read_physics_bsp(Reader& r, CellStruct& c);
  static BinResult<void> write_physics_bsp(Writer& w, const CellStruct& c);
  static BinResult<void> read_drawing_bsp(Reader& r, CellStruct& c);
  static BinResult<void> write_drawing_bsp(Writer& w, const CellStruct& c);
};

struct Environment {
  FileId id = 0;
  std::map<std::uint32_t, CellStruct> cells;  // keyed by index within the environment

  static constexpr std::string_view record_name = "Environment";
  static constexpr bool field_contexts = false;
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    return std::tuple{field("id", &Environment::id), field<U32CountMap<>>("cells", &Environment::cells)};
  }

  // Parses one environment; bytes after the last structure are not examined.
  static BinResult<Environment> unpack(Reader& r);
  static BinResult<Environment> unpack(std::span<const std::uint8_t> bytes);
  // Writes the environment, structures in ascending key order. Positions are absolute, so
  // write at the start of a buffer (as a file is) to get the file's alignment.
  BinResult<void> pack(Writer& w) const;
  BinResult<kestrine_common::bin::Bytes> pack() const;
};

}  // namespace kestrine_dat
