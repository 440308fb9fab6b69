#include "kestrine_dat/file_type/palette_set.hpp"

#include <limits>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<PaletteSet> PaletteSet::read(bin::Reader& r) {
  PaletteSet s;
  auto fail = [](bin::BinError e) { return bin::BinResult<PaletteSet>(std::unexpected(std::move(e))); };
  if (auto e = bin::read_field(r, s.id, "id", record_name); !e) return fail(e.error());
  if (auto e = bin::read_field(r, s.num_palettes, "num_palettes", record_name); !e) return fail(e.error());
  if (auto e = bin::read_n(r, s.num_palettes, s.palettes); !e) {
    return fail(std::move(e.error()).in_field("palettes", record_name));
  }
  return s;
}

bin::BinResult<void> PaletteSet::write(bin::Writer& w) const {
  if (palettes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(bin::BinError::custom(w.pos(), "too many palettes").in_field("num_palettes", record_name));
  }
  w.u32(id);
  w.u32(static_cast<std::uint32_t>(palettes.size()));
  return bin::write_all(w, palettes);
}

bin::BinResult<PaletteSet> PaletteSet::unpack(std::span<const std::uint8_t> bytes) {
  return bin::unpack<PaletteSet>(bytes);
}

}  // namespace kestrine_dat
