/*
 * Serialises a graphics object's two optional BSP trees, estimates its packed size and strips it
 * down to its physics part. The tree hooks serve the generic bin codec, to which the pack and
 * unpack overloads forward. Pruning changes the object in place, so a later pack writes the
 * reduced form.
 */
#include "kestrine_dat/file_type/gfx_obj.hpp"

#include <unordered_set>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<void> GfxObj::read_physics_bsp(Reader& r, GfxObj& g) {
  return BspNode::read_into(r, BspTreeKind::Physics, g.physics_bsp);
}
// Call only when physics_bsp holds a tree: it is dereferenced without a test. The drawing writer
// has the same precondition.
BinResult<void> GfxObj::write_physics_bsp(Writer& w, const GfxObj& g) { return g.physics_bsp->write(w, BspTreeKind::Physics); }
BinResult<void> GfxObj::read_drawing_bsp(Reader& r, GfxObj& g) {
  return BspNode::read_into(r, BspTreeKind::Drawing, g.drawing_bsp);
}
BinResult<void> GfxObj::write_drawing_bsp(Writer& w, const GfxObj& g) { return g.drawing_bsp->write(w, BspTreeKind::Drawing); }

BinResult<GfxObj> GfxObj::unpack(Reader& r) { return bin::read<GfxObj>(r); }
BinResult<GfxObj> GfxObj::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<GfxObj>(bytes); }
BinResult<void> GfxObj::pack(Writer& w) const { return bin::write(w, *this); }
BinResult<kestrine_common::bin::Bytes> GfxObj::pack() const { return bin::pack(*this); }

std::size_t GfxObj::packed_size_hint() const {
  // With 3 surfaces and a trailer id the fixed terms come to 12 + 12 + 12 + 4 = 40 bytes, before
  // the vertex array and trees.
  std::size_t bytes = 4 + 4 + 4 + 4 * surfaces.size() + vertex_array.packed_size_hint() + 12 + (trailer_id ? 4 : 0);
  if (physics_bsp) bytes += kestrine_dat::packed_size_hint(physics_polygons) + physics_bsp->packed_size_hint(BspTreeKind::Physics);
  if (drawing_bsp) bytes += kestrine_dat::packed_size_hint(drawing_polygons) + drawing_bsp->packed_size_hint(BspTreeKind::Drawing);
  return bytes;
}

void GfxObj::prune() {
  std::unordered_set<std::uint16_t> used;
  for (const auto& [pid, poly] : physics_polygons) {
    for (auto v : poly.vertex_ids) {
      // A negative id refers to no vertex; cast unchecked, -1 would become 65535 and could keep an
      // unrelated vertex.
      if (v >= 0) used.insert(static_cast<std::uint16_t>(v));
    }
  }
  erase_if(vertex_array.vertices, [&](const auto& entry) { return !used.contains(entry.first); });
  for (auto& [vid, v] : vertex_array.vertices) {
    v.num_uvs = 0;
    v.uvs.clear();
    v.normal = Vector3{0, 0, 0};
  }
  // The flag must go together with the polygons and the tree, so that the flags still describe
  // what the object holds.
  flags &= ~GfxObjFlags::HAS_DRAWING;
  drawing_polygons.clear();
  drawing_bsp.reset();
}

}  // namespace kestrine_dat
