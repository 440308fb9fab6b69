/*
 * Parses a PaletteSet from a byte span through the shared binary unpacker.
 */
#include "kestrine_dat/file_type/palette_set.hpp"

namespace kestrine_dat {

kestrine_common::bin::BinResult<PaletteSet> PaletteSet::unpack(std::span<const std::uint8_t> bytes) {
  return kestrine_common::bin::unpack<PaletteSet>(bytes);
}

}  // namespace kestrine_dat
