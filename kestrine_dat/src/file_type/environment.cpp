#include "kestrine_dat/file_type/environment.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<CellStruct> CellStruct::read(Reader& r) {
  CellStruct c;
  auto num_polygons = r.u32();
  if (!num_polygons) return std::unexpected(std::move(num_polygons.error()));
  auto num_physics_polygons = r.u32();
  if (!num_physics_polygons) return std::unexpected(std::move(num_physics_polygons.error()));
  auto num_portals = r.u32();
  if (!num_portals) return std::unexpected(std::move(num_portals.error()));
  auto vertices = bin::read<CVertexArray>(r);
  if (!vertices) return std::unexpected(std::move(vertices.error()));
  c.vertex_array = std::move(*vertices);
  if (auto res = read_polygons(r, *num_polygons, c.polygons); !res) return std::unexpected(std::move(res.error()));
  if (auto res = bin::read_n(r, *num_portals, c.portals); !res) return std::unexpected(std::move(res.error()));
  r.align(4);
  auto cell = BspNode::read(r, BspTreeKind::Cell);
  if (!cell) return std::unexpected(std::move(cell.error()));
  c.cell_bsp = std::move(*cell);
  if (auto res = read_polygons(r, *num_physics_polygons, c.physics_polygons); !res)
    return std::unexpected(std::move(res.error()));
  auto physics = BspNode::read(r, BspTreeKind::Physics);
  if (!physics) return std::unexpected(std::move(physics.error()));
  c.physics_bsp = std::move(*physics);
  auto marker = r.u32();
  if (!marker) return std::unexpected(std::move(marker.error()));
  if (*marker != 0) {
    auto drawing = BspNode::read(r, BspTreeKind::Drawing);
    if (!drawing) return std::unexpected(std::move(drawing.error()));
    c.drawing_bsp = std::move(*drawing);
  }
  r.align(4);
  return c;
}

BinResult<void> CellStruct::write(Writer& w) const {
  w.u32(static_cast<std::uint32_t>(polygons.size()));
  w.u32(static_cast<std::uint32_t>(physics_polygons.size()));
  w.u32(static_cast<std::uint32_t>(portals.size()));
  if (auto res = vertex_array.write(w); !res) return res;
  if (auto res = write_polygons(w, polygons); !res) return res;
  for (auto p : portals) w.u16(p);
  w.align(4);
  if (auto res = cell_bsp.write(w, BspTreeKind::Cell); !res) return res;
  if (auto res = write_polygons(w, physics_polygons); !res) return res;
  if (auto res = physics_bsp.write(w, BspTreeKind::Physics); !res) return res;
  w.u32(drawing_bsp ? 1 : 0);
  if (drawing_bsp) {
    if (auto res = drawing_bsp->write(w, BspTreeKind::Drawing); !res) return res;
  }
  w.align(4);
  return {};
}

BinResult<Environment> Environment::unpack(Reader& r) {
  const auto start = r.pos();
  auto fail = [&](bin::BinError e) -> BinResult<Environment> {
    r.seek(start);
    return std::unexpected(std::move(e));
  };
  Environment env;
  auto id = r.u32();
  if (!id) return fail(std::move(id.error()));
  auto count = r.u32();
  if (!count) return fail(std::move(count.error()));
  env.id = *id;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto key = r.u32();
    if (!key) return fail(std::move(key.error()));
    auto cell = bin::read<CellStruct>(r);
    if (!cell) return fail(std::move(cell.error()));
    env.cells.insert_or_assign(env.cells.end(), *key, std::move(*cell));
  }
  return env;
}

BinResult<Environment> Environment::unpack(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return unpack(r);
}

BinResult<void> Environment::pack(Writer& w) const {
  w.u32(id);
  w.u32(static_cast<std::uint32_t>(cells.size()));
  for (const auto& [key, cell] : cells) {
    w.u32(key);
    if (auto res = cell.write(w); !res) return res;
  }
  return {};
}

BinResult<kestrine_common::bin::Bytes> Environment::pack() const { return bin::pack(*this); }

}  // namespace kestrine_dat
