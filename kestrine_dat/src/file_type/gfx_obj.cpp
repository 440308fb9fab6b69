#include "kestrine_dat/file_type/gfx_obj.hpp"

#include <unordered_set>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

namespace {

// A compressed polygon count, the (id, polygon) pairs, then the tree of the given kind.
BinResult<void> read_section(Reader& r, PolygonMap& polygons, std::optional<BspNode>& tree, BspTreeKind kind) {
  std::uint32_t count = 0;
  if (auto res = bin::CompU32::read(r, count); !res) return res;
  if (auto res = read_polygons(r, count, polygons); !res) return res;
  auto t = BspNode::read(r, kind);
  if (!t) return std::unexpected(std::move(t.error()));
  tree = std::move(*t);
  return {};
}

BinResult<void> write_section(Writer& w, const PolygonMap& polygons, const BspNode& tree, BspTreeKind kind) {
  if (auto res = bin::CountComp::write_count(w, polygons.size()); !res) return res;
  if (auto res = write_polygons(w, polygons); !res) return res;
  return tree.write(w, kind);
}

BinResult<GfxObj> unpack_body(Reader& r) {
  GfxObj g;
  auto id = r.u32();
  if (!id) return std::unexpected(std::move(id.error()));
  auto flags = r.u32();
  if (!flags) return std::unexpected(std::move(flags.error()));
  g.id = *id;
  g.flags = *flags;
  if (auto res = bin::SmartVec<>::read(r, g.surfaces); !res) return std::unexpected(std::move(res.error()));
  auto vertices = bin::read<CVertexArray>(r);
  if (!vertices) return std::unexpected(std::move(vertices.error()));
  g.vertex_array = std::move(*vertices);
  if (g.flags & GfxObjFlags::HAS_PHYSICS) {
    if (auto res = read_section(r, g.physics_polygons, g.physics_bsp, BspTreeKind::Physics); !res)
      return std::unexpected(std::move(res.error()));
  }
  auto center = bin::read<Vector3>(r);
  if (!center) return std::unexpected(std::move(center.error()));
  g.center_point = *center;
  if (g.flags & GfxObjFlags::HAS_DRAWING) {
    if (auto res = read_section(r, g.drawing_polygons, g.drawing_bsp, BspTreeKind::Drawing); !res)
      return std::unexpected(std::move(res.error()));
  }
  if (g.flags & GfxObjFlags::HAS_TRAILER_ID) {
    auto trailer = r.u32();
    if (!trailer) return std::unexpected(std::move(trailer.error()));
    g.trailer_id = *trailer;
  }
  return g;
}

}  // namespace

BinResult<GfxObj> GfxObj::unpack(Reader& r) {
  const auto start = r.pos();
  auto g = unpack_body(r);
  if (!g) r.seek(start);
  return g;
}

BinResult<GfxObj> GfxObj::unpack(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return unpack(r);
}

BinResult<void> GfxObj::pack(Writer& w) const {
  w.u32(id);
  std::uint32_t out_flags = flags & ~(GfxObjFlags::HAS_PHYSICS | GfxObjFlags::HAS_DRAWING | GfxObjFlags::HAS_TRAILER_ID);
  if (physics_bsp) out_flags |= GfxObjFlags::HAS_PHYSICS;
  if (drawing_bsp) out_flags |= GfxObjFlags::HAS_DRAWING;
  if (trailer_id) out_flags |= GfxObjFlags::HAS_TRAILER_ID;
  w.u32(out_flags);
  if (auto res = bin::SmartVec<>::write(w, surfaces); !res) return res;
  if (auto res = vertex_array.write(w); !res) return res;
  if (physics_bsp) {
    if (auto res = write_section(w, physics_polygons, *physics_bsp, BspTreeKind::Physics); !res) return res;
  }
  (void)bin::write(w, center_point);
  if (drawing_bsp) {
    if (auto res = write_section(w, drawing_polygons, *drawing_bsp, BspTreeKind::Drawing); !res) return res;
  }
  if (trailer_id) w.u32(*trailer_id);
  return {};
}

BinResult<kestrine_common::bin::Bytes> GfxObj::pack() const { return bin::pack(*this); }

void GfxObj::prune() {
  std::unordered_set<std::uint16_t> used;
  for (const auto& [pid, poly] : physics_polygons) {
    for (auto v : poly.vertex_ids) {
      if (v >= 0) used.insert(static_cast<std::uint16_t>(v));
    }
  }
  std::erase_if(vertex_array.vertices, [&](const auto& entry) { return !used.contains(entry.first); });
  for (auto& [vid, v] : vertex_array.vertices) {
    v.num_uvs = 0;
    v.uvs.clear();
    v.normal = Vector3{0, 0, 0};
  }
  flags &= ~GfxObjFlags::HAS_DRAWING;
  drawing_polygons.clear();
  drawing_bsp.reset();
}

}  // namespace kestrine_dat
