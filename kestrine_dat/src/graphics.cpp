#include "kestrine_dat/graphics.hpp"

#include <fmt/format.h>

#include <cstring>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;
using bin::read_field;
using bin::write_field;

namespace {

// Fills `out` with `n` plain values stored back to back; end of data when they are not all there.
template <class E>
BinResult<void> take_array(Reader& r, std::size_t n, std::vector<E>& out) {
  auto raw = r.take(n * sizeof(E));
  if (!raw) [[unlikely]]
    return std::unexpected(std::move(raw.error()));
  out.resize(n);
  if (n != 0) std::memcpy(out.data(), raw->data(), n * sizeof(E));
  return {};
}

// A list whose length disagrees with the count stored before it would write bytes that do
// not read back: refuse it before anything is written.
BinResult<void> check_length(const Writer& w, std::string_view record, std::string_view count_name,
                             std::size_t count, std::string_view list_name, std::size_t length) {
  if (count == length) return {};
  return std::unexpected(bin::BinError::custom(
      w.pos(), fmt::format("{} has {} {} but {} {}", record, count_name, count, length, list_name)));
}

template <class E>
void put_array(Writer& w, const std::vector<E>& v) {
  w.put_bytes(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(E)));
}

}  // namespace

BinResult<SWVertex> SWVertex::read(Reader& r) {
  SWVertex v;
  if (auto res = read_field(r, v.num_uvs, "num_uvs", record_name); !res) [[unlikely]]
    return std::unexpected(std::move(res.error()));
  if (auto res = read_field(r, v.origin, "origin", record_name); !res) [[unlikely]]
    return std::unexpected(std::move(res.error()));
  if (auto res = read_field(r, v.normal, "normal", record_name); !res) [[unlikely]]
    return std::unexpected(std::move(res.error()));
  if (auto res = bin::read_n(r, v.num_uvs, v.uvs); !res) [[unlikely]]
    return std::unexpected(std::move(res.error()).in_field("uvs", record_name));
  return v;
}

BinResult<void> SWVertex::write(Writer& w) const {
  if (auto res = check_length(w, record_name, "num_uvs", num_uvs, "uvs", uvs.size()); !res) return res;
  w.u16(num_uvs);
  if (auto res = write_field(w, origin, "origin", record_name); !res) return res;
  if (auto res = write_field(w, normal, "normal", record_name); !res) return res;
  if (auto res = bin::write_all(w, uvs); !res) return std::unexpected(std::move(res.error()).in_field("uvs", record_name));
  return {};
}

BinResult<CVertexArray> CVertexArray::read(Reader& r) {
  CVertexArray a;
  auto type = r.u32();
  if (!type) return std::unexpected(std::move(type.error()));
  auto count = r.u32();
  if (!count) return std::unexpected(std::move(count.error()));
  a.vertex_type = *type;
  if (a.vertex_type != 1) return a;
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
    if (auto res = v.write(w); !res) return res;
  }
  return {};
}

BinResult<Polygon> Polygon::read(Reader& r) {
  Polygon p;
  auto head = r.take(10);
  if (!head) [[unlikely]]
    return std::unexpected(std::move(head.error()));
  const std::uint8_t* h = head->data();
  p.num_vertices = h[0];
  p.draw_flags = h[1];
  std::memcpy(&p.side_mode, h + 2, 4);
  std::memcpy(&p.pos_surface, h + 6, 2);
  std::memcpy(&p.neg_surface, h + 8, 2);
  const std::size_t n = p.num_vertices;
  if (auto res = take_array(r, n, p.vertex_ids); !res) [[unlikely]]
    return std::unexpected(std::move(res.error()));
  if (p.stores_pos_uvs()) {
    if (auto res = take_array(r, n, p.pos_uv_indices); !res) [[unlikely]]
      return std::unexpected(std::move(res.error()));
  }
  if (p.stores_neg_uvs()) {
    if (auto res = take_array(r, n, p.neg_uv_indices); !res) [[unlikely]]
      return std::unexpected(std::move(res.error()));
  }
  return p;
}

BinResult<void> Polygon::write(Writer& w) const {
  if (auto res = check_length(w, record_name, "num_vertices", num_vertices, "vertex_ids", vertex_ids.size()); !res)
    return res;
  if (stores_pos_uvs()) {
    if (auto res = check_length(w, record_name, "num_vertices", num_vertices, "pos_uv_indices", pos_uv_indices.size());
        !res)
      return res;
  }
  if (stores_neg_uvs()) {
    if (auto res = check_length(w, record_name, "num_vertices", num_vertices, "neg_uv_indices", neg_uv_indices.size());
        !res)
      return res;
  }
  w.u8(num_vertices);
  w.u8(draw_flags);
  w.i32(side_mode);
  w.put(pos_surface);
  w.put(neg_surface);
  put_array(w, vertex_ids);
  if (stores_pos_uvs()) put_array(w, pos_uv_indices);
  if (stores_neg_uvs()) put_array(w, neg_uv_indices);
  return {};
}

BinResult<void> read_polygons(Reader& r, std::uint64_t n, PolygonMap& out) {
  out.clear();
  for (std::uint64_t i = 0; i < n; ++i) {
    auto id = r.u16();
    if (!id) [[unlikely]]
      return std::unexpected(std::move(id.error()));
    auto p = bin::read<Polygon>(r);
    if (!p) [[unlikely]]
      return std::unexpected(std::move(p.error()));
    out.insert_or_assign(out.end(), *id, std::move(*p));
  }
  return {};
}

BinResult<void> write_polygons(Writer& w, const PolygonMap& polygons) {
  for (const auto& [id, p] : polygons) {
    w.u16(id);
    if (auto res = p.write(w); !res) return res;
  }
  return {};
}

}  // namespace kestrine_dat
