/*
 * Turns surface type flags into readable text and parses surfaces from bytes.
 */
#include "kestrine_dat/file_type/surface.hpp"

#include <array>
#include <utility>

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

// Names follow the order of the table, not the order in which a caller combined the bits: Alpha
// with Base1Image gives "Base1Image | Alpha". Bits without a name are dropped, so zero or wholly
// unnamed flags give an empty string.
std::string surface_type_to_string(std::uint32_t flags) {
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 13> NAMES{{
      {surface_type::Base1Solid, "Base1Solid"},
      {surface_type::Base1Image, "Base1Image"},
      {surface_type::Base1ClipMap, "Base1ClipMap"},
      {surface_type::Translucent, "Translucent"},
      {surface_type::Diffuse, "Diffuse"},
      {surface_type::Luminous, "Luminous"},
      {surface_type::Alpha, "Alpha"},
      {surface_type::InvAlpha, "InvAlpha"},
      {surface_type::Additive, "Additive"},
      {surface_type::Detail, "Detail"},
      {surface_type::Gouraud, "Gouraud"},
      {surface_type::Stippled, "Stippled"},
      {surface_type::Perspective, "Perspective"},
  }};
  std::string out;
  for (const auto& [bit, name] : NAMES) {
    if ((flags & bit) == 0) continue;
    // Added before each name except the first, so no separator trails.
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out;
}

bin::BinResult<Surface> Surface::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<Surface>(bytes); }

}  // namespace kestrine_dat
