// Surfaces (portal ids 0x08xxxxxx): a solid colour or an image reference, with blending type
// flags and lighting factors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/file_id.hpp"

namespace kestrine_dat {

using kestrine_common::FileId;

// The bits of Surface::surface_type.
namespace surface_type {
inline constexpr std::uint32_t Base1Solid = 0x00000001;
inline constexpr std::uint32_t Base1Image = 0x00000002;
inline constexpr std::uint32_t Base1ClipMap = 0x00000004;
inline constexpr std::uint32_t Translucent = 0x00000010;
inline constexpr std::uint32_t Diffuse = 0x00000020;
inline constexpr std::uint32_t Luminous = 0x00000040;
inline constexpr std::uint32_t Alpha = 0x00000100;
inline constexpr std::uint32_t InvAlpha = 0x00000200;
inline constexpr std::uint32_t Additive = 0x00010000;
inline constexpr std::uint32_t Detail = 0x00020000;
inline constexpr std::uint32_t Gouraud = 0x10000000;
inline constexpr std::uint32_t Stippled = 0x40000000;
inline constexpr std::uint32_t Perspective = 0x80000000;
}  // namespace surface_type

// The names of the set flag bits, lowest bit first, joined by " | " (bits without a name are
// left out; no flags give the empty text).
std::string surface_type_to_string(std::uint32_t flags);

// The image a textured surface shows.
struct TextureRefs {
  FileId orig_texture_id = 0;  // a surface texture file (0x05xxxxxx)
  FileId orig_palette_id = 0;  // a palette file (0x04xxxxxx), stored as read

  static constexpr std::string_view record_name = "TextureRefs";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    return std::tuple{field("orig_texture_id", &TextureRefs::orig_texture_id),
                      field("orig_palette_id", &TextureRefs::orig_palette_id)};
  }
};

struct Surface {
  std::uint32_t surface_type = 0;
  // Exactly one of the two is present: the references when surface_type has Base1Image or
  // Base1ClipMap, the solid colour 0xAARRGGBB otherwise.
  std::optional<TextureRefs> texture_refs;
  std::optional<std::uint32_t> color_value;
  float translucency = 0;
  float luminosity = 0;
  float diffuse = 0;

  // The bits that select the image branch.
  static constexpr std::uint32_t IMAGE_BITS = surface_type::Base1Image | surface_type::Base1ClipMap;

  static constexpr std::string_view record_name = "Surface";
  static constexpr auto fields() {
    using kestrine_common::bin::field;
    using kestrine_common::bin::when;
    constexpr auto image = [](const Surface& s) { return s.is_image(); };
    constexpr auto solid = [](const Surface& s) { return !s.is_image(); };
    return std::tuple{field("surface_type", &Surface::surface_type),
                      when(image, field("texture_refs", &Surface::texture_refs)),
                      when(solid, field("color_value", &Surface::color_value)),
                      field("translucency", &Surface::translucency),
                      field("luminosity", &Surface::luminosity),
                      field("diffuse", &Surface::diffuse)};
  }
  static kestrine_common::bin::BinResult<Surface> unpack(std::span<const std::uint8_t> bytes);

  [[nodiscard]] bool is_image() const { return (surface_type & IMAGE_BITS) != 0; }
};

}  // namespace kestrine_dat
