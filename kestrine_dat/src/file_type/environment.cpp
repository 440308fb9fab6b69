/*
 * Reads and writes the BSP trees of a cell and forwards whole-environment packing to the generic
 * bin codec. Each tree has a read and a write hook that must pass the same BspTreeKind, since the
 * kind is given by the caller on both sides. The cell and physics trees are handled
 * unconditionally, while the drawing tree follows a 32-bit presence word.
 */
#include "kestrine_dat/file_type/environment.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

BinResult<void> CellStruct::read_cell_bsp(Reader& r, CellStruct& c) {
  return BspNode::read_into(r, BspTreeKind::Cell, c.cell_bsp);
}
BinResult<void> CellStruct::write_cell_bsp(Writer& w, const CellStruct& c) { return c.cell_bsp.write(w, BspTreeKind::Cell); }
BinResult<void> CellStruct::read_physics_bsp(Reader& r, CellStruct& c) {
  return BspNode::read_into(r, BspTreeKind::Physics, c.physics_bsp);
}
BinResult<void> CellStruct::write_physics_bsp(Writer& w, const CellStruct& c) {
  return c.physics_bsp.write(w, BspTreeKind::Physics);
}

BinResult<void> CellStruct::read_drawing_bsp(Reader& r, CellStruct& c) {
  auto marker = r.u32();
  if (!marker) return std::unexpected(std::move(marker.error()));
  // Zero means no tree and leaves drawing_bsp as it came in. Any other value announces one, though
  // the writer emits exactly 1.
  if (*marker == 0) return {};
  return BspNode::read_into(r, BspTreeKind::Drawing, c.drawing_bsp.emplace());
}

BinResult<void> CellStruct::write_drawing_bsp(Writer& w, const CellStruct& c) {
  w.u32(c.drawing_bsp ? 1 : 0);
  if (!c.drawing_bsp) return {};
  return c.drawing_bsp->write(w, BspTreeKind::Drawing);
}

BinResult<Environment> Environment::unpack(Reader& r) { return bin::read<Environment>(r); }
BinResult<Environment> Environment::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<Environment>(bytes); }
BinResult<void> Environment::pack(Writer& w) const { return bin::write(w, *this); }
BinResult<kestrine_common::bin::Bytes> Environment::pack() const { return bin::pack(*this); }

}  // namespace kestrine_dat
