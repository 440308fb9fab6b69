#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

std::size_t CVertexArray::packed_size_hint() const {
  std::size_t bytes = 8;  // type and count
  if (vertex_type != 1) return bytes;
  for (const auto& [id, v] : vertices) bytes += sizeof(id) + 26 + 8 * v.uvs.size();  // count, origin, normal, pairs
  return bytes;
}

std::size_t packed_size_hint(const PolygonMap& polygons) {
  std::size_t bytes = 4;  // the count, at its widest
  for (const auto& [id, p] : polygons) {
    const std::size_t n = p.vertex_ids.size();
    // Each stored side adds one byte per corner: a quad storing both takes 10 + 8 + 4 + 4 = 26
    // bytes besides its id.
    bytes += sizeof(id) + 10 + 2 * n + (p.stores_pos_uvs() ? n : 0) + (p.stores_neg_uvs() ? n : 0);
  }
  return bytes;
}

}  // namespace kestrine_dat
