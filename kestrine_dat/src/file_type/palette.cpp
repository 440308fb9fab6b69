/*
 * Parses a Palette from a byte span through the shared binary unpacker.
 */
#include "kestrine_dat/file_type/palette.hpp"

namespace kestrine_dat {

kestrine_common::bin::BinResult<Palette> Palette::unpack(std::span<const std::uint8_t> bytes) {
  return kestrine_common::bin::unpack<Palette>(bytes);
}

}  // namespace kestrine_dat
