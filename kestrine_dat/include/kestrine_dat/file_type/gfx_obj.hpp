// Graphics objects (portal files 0x01xxxxxx): one rigid mesh with its vertex pool, drawing and
// collision polygons, the BSP trees over both, and the surfaces its polygons are painted with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_dat/graphics.hpp"
#include "kestrine_dat/physics.hpp"

namespace kestrine_dat {

// Bits of GfxObj::flags. Other bits (0x4 among them) are carried unchanged.
struct GfxObjFlags {
  static constexpr std::uint32_t HAS_PHYSICS = 0x1;
  static constexpr std::uint32_t HAS_DRAWING = 0x2;
  static constexpr std::uint32_t HAS_TRAILER_ID = 0x8;
};

struct GfxObj {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;  // as read; pack derives the section bits from what is held
  std::vector<std::uint32_t> surfaces;
  CVertexArray vertex_array;
  PolygonMap physics_polygons;
  std::optional<BspNode> physics_bsp;
  Vector3 center_point;
  PolygonMap drawing_polygons;
  std::optional<BspNode> drawing_bsp;
  std::optional<std::uint32_t> trailer_id;

  static constexpr std::string_view record_name = "GfxObj";
  static constexpr auto fields() {
    return std::tuple{field("id", &GfxObj::id),
                      field("flags", &GfxObj::flags),
                      field("surfaces", &GfxObj::surfaces),
                      field("vertex_array", &GfxObj::vertex_array),
                      field("physics_polygons", &GfxObj::physics_polygons),
                      field("physics_bsp", &GfxObj::physics_bsp),
                      field("center_point", &GfxObj::center_point),
                      field("drawing_polygons", &GfxObj::drawing_polygons),
                      field("drawing_bsp", &GfxObj::drawing_bsp),
                      field("trailer_id", &GfxObj::trailer_id)};
  }

  // Parses one object; bytes after it are not examined. On failure the cursor is back where
  // the object began.
  static BinResult<GfxObj> unpack(Reader& r);
  static BinResult<GfxObj> unpack(std::span<const std::uint8_t> bytes);
  // Writes the object: sections follow the trees held (not the stored flags), vertices and
  // polygons in ascending id order.
  BinResult<void> pack(Writer& w) const;
  BinResult<kestrine_common::bin::Bytes> pack() const;
  // Reduces the object to its collision-only form: drops the drawing section and every
  // vertex no physics polygon uses, and strips the kept vertices to their positions.
  void prune();

  // The record reader/writer hooks.
  static BinResult<GfxObj> read(Reader& r) { return unpack(r); }
  BinResult<void> write(Writer& w) const { return pack(w); }
};

}  // namespace kestrine_dat
