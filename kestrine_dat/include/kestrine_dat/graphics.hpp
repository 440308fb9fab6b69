// Placement and mesh records shared by graphics objects, setup models and environments.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/flat_map.hpp"
#include "kestrine_common/math.hpp"
#include "kestrine_common/small_vec.hpp"

namespace kestrine_dat {

using kestrine_common::FlatMap;
using kestrine_common::SmallVec;
using kestrine_common::bin::BinResult;
using kestrine_common::bin::field;
using kestrine_common::bin::Reader;
using kestrine_common::bin::Writer;
using kestrine_common::math::Plane;
using kestrine_common::math::Quaternion;
using kestrine_common::math::Sphere;
using kestrine_common::math::Vector3;

// A placement of an object, part or cell: 28 bytes.
struct Frame {
  Vector3 origin;
  Quaternion orientation;

  static constexpr std::string_view record_name = "Frame";
  static constexpr auto fields() {
    return std::tuple{field("origin", &Frame::origin), field("orientation", &Frame::orientation)};
  }
};

// One texture coordinate pair: 8 bytes.
struct Vec2Duv {
  float u = 0;
  float v = 0;

  static constexpr std::string_view record_name = "Vec2Duv";
  static constexpr auto fields() { return std::tuple{field("u", &Vec2Duv::u), field("v", &Vec2Duv::v)}; }
};

// One vertex of a mesh. `uvs` holds exactly `num_uvs` pairs; whoever edits one keeps the
// other in step (the writer refuses a vertex where they disagree). Vertices carry a pair or two,
// held inline.
struct SWVertex {
  std::uint16_t num_uvs = 0;
  Vector3 origin;
  Vector3 normal;
  SmallVec<Vec2Duv, 2> uvs;

  static constexpr std::string_view record_name = "SWVertex";
  static constexpr auto fields() {
    using kestrine_common::bin::list_sized_by;
    return std::tuple{field("num_uvs", &SWVertex::num_uvs), field("origin", &SWVertex::origin),
                      field("normal", &SWVertex::normal),
                      list_sized_by("uvs", &SWVertex::uvs, "num_uvs", &SWVertex::num_uvs)};
  }
};

// The vertex pool of a mesh, keyed by vertex id. Only `vertex_type` 1 carries vertex bodies;
// for any other type the stored count is consumed and the pool is empty. Written in
// ascending id order, with the count taken from the pool.
struct CVertexArray {
  std::uint32_t vertex_type = 1;
  FlatMap<std::uint16_t, SWVertex> vertices;

  static constexpr std::string_view record_name = "CVertexArray";
  static constexpr bool field_contexts = false;  // errors are those of its vertices
  // The count is stored whatever the vertex type, but only type 1 has bodies: (id, vertex)
  // pairs, a repeated id keeping the last vertex.
  static constexpr auto fields() {
    using namespace kestrine_common::bin;
    constexpr auto bodies = [](const CVertexArray& a) { return a.vertex_type == 1; };
    return std::tuple{field("vertex_type", &CVertexArray::vertex_type),
                      count_slot<std::uint32_t, 0>("num_vertices", &CVertexArray::vertices),
                      when(bodies, list_by("vertices", &CVertexArray::vertices, Slot<0>{}))};
  }
  // The bytes the pool packs to, at most (for writers that size their buffer once).
  [[nodiscard]] std::size_t packed_size_hint() const;
};

// One face of a mesh. Every list has `num_vertices` entries; the UV index lists are stored
// only when the flags say so (and are held empty otherwise). The writer refuses a polygon
// whose stored lists disagree with `num_vertices`, since it would not read back. The lists of
// faces of up to eight vertices are held inline.
struct Polygon {
  static constexpr std::uint8_t NO_POS_UVS = 0x04;  // draw_flags: no pos_uv_indices stored
  static constexpr std::uint8_t NO_NEG_UVS = 0x08;  // draw_flags: no neg_uv_indices stored
  static constexpr std::int32_t SIDE_MODE_BOTH = 2;  // negative side has UV indices of its own

  std::uint8_t num_vertices = 0;
  std::uint8_t draw_flags = 0;
  std::int32_t side_mode = 0;
  std::int16_t pos_surface = 0;
  std::int16_t neg_surface = 0;
  SmallVec<std::int16_t, 8> vertex_ids;  // a negative id names no vertex
  SmallVec<std::uint8_t, 8> pos_uv_indices;
  SmallVec<std::uint8_t, 8> neg_uv_indices;

  [[nodiscard]] bool stores_pos_uvs() const { return (draw_flags & NO_POS_UVS) == 0; }
  [[nodiscard]] bool stores_neg_uvs() const { return side_mode == SIDE_MODE_BOTH && (draw_flags & NO_NEG_UVS) == 0; }

  static constexpr std::string_view record_name = "Polygon";
  static constexpr bool field_contexts = false;  // a short polygon is plain end of data
  static constexpr auto fields() {
    using kestrine_common::bin::list_sized_by;
    using kestrine_common::bin::when;
    constexpr auto pos_uvs = [](const Polygon& p) { return p.stores_pos_uvs(); };
    constexpr auto neg_uvs = [](const Polygon& p) { return p.stores_neg_uvs(); };
    return std::tuple{
        field("num_vertices", &Polygon::num_vertices),
        field("draw_flags", &Polygon::draw_flags),
        field("side_mode", &Polygon::side_mode),
        field("pos_surface", &Polygon::pos_surface),
        field("neg_surface", &Polygon::neg_surface),
        list_sized_by("vertex_ids", &Polygon::vertex_ids, "num_vertices", &Polygon::num_vertices),
        when(pos_uvs, list_sized_by("pos_uv_indices", &Polygon::pos_uv_indices, "num_vertices", &Polygon::num_vertices)),
        when(neg_uvs, list_sized_by("neg_uv_indices", &Polygon::neg_uv_indices, "num_vertices", &Polygon::num_vertices))};
  }
};

// Polygons keyed by polygon id, as graphics objects and cell structures hold them.
using PolygonMap = FlatMap<std::uint16_t, Polygon>;
// The bytes a polygon map packs to with its count, at most.
std::size_t packed_size_hint(const PolygonMap& polygons);


}  // namespace kestrine_dat
