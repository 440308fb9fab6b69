#include "kestrine_dat/graphics.hpp"

#include <algorithm>


namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<CVertexArray> CVertexArray::read(Reader& r) {
  CVertexArray a;
  auto type = r.u32();
  if (!type) return std::unexpected(std::move(type.error()));
  auto count = r.u32();
  if (!count) return std::unexpected(std::move(count.error()));
  a.vertex_type = *type;
  if (a.vertex_type != 1) return a;
  // Each vertex takes at least its id's bytes: reserve no more than the bytes left could fill.
  a.vertices.reserve(std::min<std::size_t>(*count, r.remaining() / sizeof(std::uint16_t)));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto id = r.u16();
    if (!id) [[unlikely]]
      return std::unexpected(std::move(id.error()));
    auto v = bin::read<SWVertex>(r);
    if (!v) [[unlikely]]
      return std::unexpected(std::move(v.error()));
    // Ids normally come in ascending order, which makes the hint exact.
    a.vertices.insert_or_assign(a.vertices.end(), *id, std::move(*v));
  }
  return a;
}

BinResult<void> CVertexArray::write(Writer& w) const {
  w.u32(vertex_type);
  w.u32(static_cast<std::uint32_t>(vertices.size()));
  if (vertex_type != 1) return {};
  for (const auto& [id, v] : vertices) {
    w.u16(id);
    if (auto res = bin::write(w, v); !res) return res;
  }
  return {};
}

}  // namespace kestrine_dat
