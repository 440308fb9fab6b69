// Graphics objects (portal files 0x01xxxxxx): one rigid mesh with its vertex pool, drawing and
// collision polygons, the BSP trees over both, and the surfaces its polygons are painted with.
#pragma once

#include <cstdint>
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

// Bits of GfxObj::flags. Other bits (0x4 among them) are carried unchanged.
struct GfxObjFlags {
  static constexpr std::uint32_t HAS_PHYSICS = 0x1;
  static constexpr std::uint32_t HAS_DRAWING = 0x2;
  static constexpr std::uint32_t HAS_TRAILER_ID = 0x8;
};

struct GfxObj {
  FileId id = 0;
  std::uint32_t flags = 0;  // as read; pack derives the section bits from what is held
  std::vector<FileId> surfaces;
  CVertexArray vertex_array;
  PolygonMap physics_polygons;
  std::optional<BspNode> physics_bsp;
  Vector3 center_point;
  PolygonMap drawing_polygons;
  std::optional<BspNode> drawing_bsp;
  std::optional<FileId> trailer_id;

  static constexpr std::string_view record_name = "GfxObj";
  // A graphics object's own fields add no context: only the records it holds do.
  static constexpr bool field_contexts = false;
  // Sections are read as the flags announce them and written as the trees held say (the
  // writer derives the section bits of `flags`); polygons held without their tree are dropped.
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    constexpr auto physics_flag = [](const GfxObj& g) { return (g.flags & GfxObjFlags::HAS_PHYSICS) != 0; };
    constexpr auto physics_held = [](const GfxObj& g) { return g.physics_bsp.has_value(); };
    constexpr auto drawing_flag = [](const GfxObj& g) { return (g.flags & GfxObjFlags::HAS_DRAWING) != 0; };
    constexpr auto drawing_held = [](const GfxObj& g) { return g.drawing_bsp.has_value(); };
    constexpr auto trailer_flag = [](const GfxObj& g) { return (g.flags & GfxObjFlags::HAS_TRAILER_ID) != 0; };
    constexpr auto trailer_held = [](const GfxObj& g) { return g.trailer_id.has_value(); };
    return std::tuple{
        field("id", &GfxObj::id),
        presence_flags("flags", &GfxObj::flags, flag_bit(GfxObjFlags::HAS_PHYSICS, physics_held),
                       flag_bit(GfxObjFlags::HAS_DRAWING, drawing_held),
                       flag_bit(GfxObjFlags::HAS_TRAILER_ID, trailer_held)),
        field<CompressedCountList<>>("surfaces", &GfxObj::surfaces),
        field("vertex_array", &GfxObj::vertex_array),
        when(physics_flag, physics_held, field<CompressedCountMap<>>("physics_polygons", &GfxObj::physics_polygons)),
        when(physics_flag, physics_held,
             by_hand("physics_bsp", &GfxObj::physics_bsp, &read_physics_bsp, &write_physics_bsp)),
        field("center_point", &GfxObj::center_point),
        when(drawing_flag, drawing_held, field<CompressedCountMap<>>("drawing_polygons", &GfxObj::drawing_polygons)),
        when(drawing_flag, drawing_held,
             by_hand("drawing_bsp", &GfxObj::drawing_bsp, &read_drawing_bsp, &write_drawing_bsp)),
        when(trailer_flag, trailer_held, field("trailer_id", &GfxObj::trailer_id))};
  }
  // The parts no field form says: the BSP trees, whose node forms depend on the tree's kind.
  static BinResult<void> read_physics_bsp(Reader& r, GfxObj& g);
  static BinResult<void> write_physics_bsp(Writer& w, const GfxObj& g);
  static BinResult<void> read_drawing_bsp(Reader& r, GfxObj& g);
  static BinResult<void> write_drawing_bsp(Writer& w, const GfxObj& g);

  // Parses one object; bytes after it are not examined. On failure the cursor is back where
  // the object began.
  static BinResult<GfxObj> unpack(Reader& r);
  static BinResult<GfxObj> unpack(std::span<const std::uint8_t> bytes);
  // Writes the object: sections follow the trees held (not the stored flags), vertices and
  // polygons in ascending id order.
  BinResult<void> pack(Writer& w) const;
  BinResult<kestrine_common::bin::Bytes> pack() const;
  // The bytes the object packs to, at most; pack() sizes its buffer by it.
  [[nodiscard]] std::size_t packed_size_hint() const;
  // Reduces the object to its collision-only form: drops the drawing section and every
  // vertex no physics polygon uses, and strips the kept vertices to their positions.
  void prune();
};

}  // namespace kestrine_dat
