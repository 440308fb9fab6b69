#include "kestrine_dat/file_type/env_cell.hpp"

#include <fmt/format.h>

#include <limits>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

namespace {

template <class I>
BinResult<void> write_count(Writer& w, std::size_t n) {
  if (n > std::numeric_limits<I>::max()) {
    return std::unexpected(bin::BinError::custom(w.pos(), "out of range integral type conversion attempted"));
  }
  w.put(static_cast<I>(n));
  return {};
}

BinResult<EnvCell> unpack_body(Reader& r) {
  EnvCell c;
  auto id = r.u32();
  if (!id) return std::unexpected(std::move(id.error()));
  auto flags = r.u32();
  if (!flags) return std::unexpected(std::move(flags.error()));
  auto cell_id = r.u32();
  if (!cell_id) return std::unexpected(std::move(cell_id.error()));
  c.id = *id;
  c.flags = *flags;
  c.cell_id = *cell_id;
  auto num_surfaces = r.u8();
  if (!num_surfaces) return std::unexpected(std::move(num_surfaces.error()));
  auto num_portals = r.u8();
  if (!num_portals) return std::unexpected(std::move(num_portals.error()));
  auto num_refs = r.u16();
  if (!num_refs) return std::unexpected(std::move(num_refs.error()));
  if (auto res = bin::read_n(r, *num_surfaces, c.surfaces); !res) return std::unexpected(std::move(res.error()));
  auto environment_id = r.u16();
  if (!environment_id) return std::unexpected(std::move(environment_id.error()));
  auto cell_structure = r.u16();
  if (!cell_structure) return std::unexpected(std::move(cell_structure.error()));
  c.environment_id = *environment_id;
  c.cell_structure = *cell_structure;
  auto position = bin::read<Frame>(r);
  if (!position) return std::unexpected(std::move(position.error()));
  c.position = *position;
  if (auto res = bin::read_n(r, *num_portals, c.cell_portals); !res) return std::unexpected(std::move(res.error()));
  if (auto res = bin::read_n(r, *num_refs, c.cell_refs); !res) return std::unexpected(std::move(res.error()));
  if (c.flags & EnvCellFlags::HAS_STATIC_OBJS) {
    if (auto res = bin::VecU32<>::read(r, c.static_objects); !res) return std::unexpected(std::move(res.error()));
  }
  if (c.flags & EnvCellFlags::HAS_RESTRICTION_OBJ) {
    auto restriction = r.u32();
    if (!restriction) return std::unexpected(std::move(restriction.error()));
    c.restriction_obj = *restriction;
  }
  return c;
}

}  // namespace

BinResult<EnvCell> EnvCell::unpack(Reader& r) {
  const auto start = r.pos();
  auto c = unpack_body(r);
  if (!c) r.seek(start);
  return c;
}

BinResult<EnvCell> EnvCell::unpack(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return unpack(r);
}

BinResult<void> EnvCell::pack(Writer& w) const {
  // Parts the flags do not announce would be lost, and an announced restriction object that
  // is not held would leave the file short: refuse both before writing anything.
  const bool statics = (flags & EnvCellFlags::HAS_STATIC_OBJS) != 0;
  const bool restriction = (flags & EnvCellFlags::HAS_RESTRICTION_OBJ) != 0;
  if (!statics && !static_objects.empty()) {
    return std::unexpected(bin::BinError::custom(
        w.pos(), fmt::format("EnvCell flags 0x{:08X} do not announce the {} static objects held", flags,
                             static_objects.size())));
  }
  if (restriction != restriction_obj.has_value()) {
    return std::unexpected(bin::BinError::custom(
        w.pos(), fmt::format("EnvCell flags 0x{:08X} disagree with the restriction object held", flags)));
  }
  w.u32(id);
  w.u32(flags);
  w.u32(cell_id);
  if (auto res = write_count<std::uint8_t>(w, surfaces.size()); !res) return res;
  if (auto res = write_count<std::uint8_t>(w, cell_portals.size()); !res) return res;
  if (auto res = write_count<std::uint16_t>(w, cell_refs.size()); !res) return res;
  for (auto s : surfaces) w.u16(s);
  w.u16(environment_id);
  w.u16(cell_structure);
  (void)bin::write(w, position);
  if (auto res = bin::write_all(w, cell_portals); !res) return res;
  for (auto ref : cell_refs) w.u16(ref);
  if (flags & EnvCellFlags::HAS_STATIC_OBJS) {
    if (auto res = bin::VecU32<>::write(w, static_objects); !res) return res;
  }
  if (restriction_obj) w.u32(*restriction_obj);
  return {};
}

BinResult<kestrine_common::bin::Bytes> EnvCell::pack() const { return bin::pack(*this); }

}  // namespace kestrine_dat
