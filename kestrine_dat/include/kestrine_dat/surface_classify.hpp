// Surface classification: a material category guessed from a surface's decoded texture (RGBA8)
// and its surface type flags, through colour statistics and a fixed sequence of thresholds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrine_dat {

// Colour statistics of an image, channels in 0-1 (byte / 255). All zero for unusable input.
struct SurfaceStats {
  std::array<float, 3> mean{};    // red, green, blue
  std::array<float, 3> stddev{};  // population standard deviation of each channel
  float luminance = 0;            // mean per-pixel luminance
  float variance = 0;             // population variance of the per-pixel luminance
  float dominant_hue = 0;         // hue of the mean colour, degrees in [0, 360)
  float saturation = 0;           // saturation of the mean colour, 0-1
};

enum class SurfaceCategory : std::uint8_t {
  Stone = 0,
  Wood = 1,
  Metal = 2,
  Sand = 3,
  Lava = 4,
  Water = 5,
  Foliage = 6,
  Cloth = 7,  // never guessed by classify; for categories assigned by other means
  Dirt = 8,
  Snow = 9,
  Brick = 10,  // never guessed by classify
  Tile = 11,   // never guessed by classify
  Generic = 12,
};

// The variant name, e.g. "Stone"; "Unknown" for a value outside the enumeration.
std::string_view to_string(SurfaceCategory c);
// The category of a stored value, or nothing for values above 12.
std::optional<SurfaceCategory> surface_category_from_u8(std::uint8_t v);
// The category of a variant name, or nothing.
std::optional<SurfaceCategory> surface_category_from_string(std::string_view name);

// Statistics of an RGBA8 image (alpha ignored); all zero when the image has no pixels or
// `rgba` holds fewer than width * height * 4 bytes.
SurfaceStats compute_stats(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// The category of a surface from its statistics and its surface type flags (the bits
// Base1ClipMap 0x04, Translucent 0x10 and Luminous 0x40 are read).
SurfaceCategory classify(const SurfaceStats& stats, std::uint32_t surface_type);

}  // namespace kestrine_dat
