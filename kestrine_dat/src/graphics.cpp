/*
 * Reads and writes vertex arrays as a type, a count and then the vertices, and estimates the
 * packed size of vertex arrays and polygon maps.
 */
#include "kestrine_dat/graphics.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<CVertexArray> CVertexArray::read(Reader& r) {
  CVertexArray a;
  auto type = r.u32();
  if (!type) return std::unexpected(std::move(type.error()));
  auto count = r.u32();
  if (!count) return std::unexpected(std::move(count.error()));
  a.vertex_type = *type;
  // Only type 1 has vertices that are read here; for another type the reader stops just after the
  // count and the map stays empty.
  if (a.vertex_type != 1) return a;
  // (id, vertex) pairs; a repeated id keeps the last vertex.
  if (auto res = bin::read_pairs(r, *count, a.vertices); !res) [[unlikely]]
    return std::unexpected(std::move(res.error()));
  return a;
}

BinResult<void> CVertexArray::write(Writer& w) const {
  w.u32(vertex_type);
  w.u32(static_cast<std::uint32_t>(vertices.size()));
  if (vertex_type != 1) return {};
  return bin::write_pairs(w, vertices);
}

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
