// Surface classification. The statistics are summed in double precision and kept as floats;
// hue, saturation and every threshold are single precision. The build compiles this file with
// -ffp-contract=off and no fast-math flag (see the top CMakeLists.txt), so results are the same
// on every build.
#include "kestrine_dat/surface_classify.hpp"

#include <algorithm>
#include <cmath>

#include "kestrine_dat/file_type/surface.hpp"

namespace kestrine_dat {

namespace {

// The order must follow the enum's values, since the conversions below use the position as the
// value.
constexpr std::array<std::string_view, 13> NAMES = {"Stone", "Wood",  "Metal", "Sand",  "Lava",  "Water",  "Foliage",
                                                    "Cloth", "Dirt",  "Snow",  "Brick", "Tile",  "Generic"};

// Below this a colour counts as black or grey.
constexpr float EPS = 0x1p-23f;

}  // namespace

std::string_view to_string(SurfaceCategory c) {
  const auto v = static_cast<std::size_t>(c);
  // A value outside the table gives Unknown, a name that surface_category_from_string does not
  // turn back into a category.
  return v < NAMES.size() ? NAMES[v] : std::string_view("Unknown");
}

std::optional<SurfaceCategory> surface_category_from_u8(std::uint8_t v) {
  if (v >= NAMES.size()) return std::nullopt;
  return static_cast<SurfaceCategory>(v);
}

std::optional<SurfaceCategory> surface_category_from_string(std::string_view name) {
  for (std::size_t i = 0; i < NAMES.size(); ++i) {
    if (NAMES[i] == name) return static_cast<SurfaceCategory>(i);
  }
  return std::nullopt;
}

// Makes two passes, because the deviations need the finished means. Alpha is not used.
SurfaceStats compute_stats(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // The product is taken in 64 bits; 65536 by 65536 would wrap to 0 in 32.
  const std::uint64_t count = std::uint64_t{width} * height;
  // Dividing the buffer size avoids overflow in count * 4. A buffer that is too short yields
  // default statistics, and surplus bytes are ignored.
  if (count == 0 || count > rgba.size() / 4) return {};
  const auto n = static_cast<std::size_t>(count);
  const std::uint8_t* p = rgba.data();

  double sum[3] = {0, 0, 0};
  double sum_l = 0;
  double sum_l2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = p[4 * i] / 255.0;
    const double g = p[4 * i + 1] / 255.0;
    const double b = p[4 * i + 2] / 255.0;
    sum[0] += r;
    sum[1] += g;
    sum[2] += b;
    const double l = (r * 0.299 + g * 0.587) + b * 0.114;
    sum_l += l;
    sum_l2 += l * l;
  }
  const auto dn = static_cast<double>(n);
  const double mean[3] = {sum[0] / dn, sum[1] / dn, sum[2] / dn};
  const double lum = sum_l / dn;
  // The mean of squares less the squared mean: half black and half white gives 0.5 - 0.25 = 0.25.
  // For a uniform image rounding can push the difference just below zero, hence the clamp.
  const double var = std::max(sum_l2 / dn - lum * lum, 0.0);

  double dev[3] = {0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double d = p[4 * i + k] / 255.0 - mean[k];
      dev[k] += d * d;
    }
  }

  SurfaceStats s;
  for (int k = 0; k < 3; ++k) {
    s.mean[k] = static_cast<float>(mean[k]);
    s.stddev[k] = static_cast<float>(std::sqrt(dev[k] / dn));
  }
  s.luminance = static_cast<float>(lum);
  s.variance = static_cast<float>(var);

  // Hue and saturation start from the stored floats, not the doubles, so they follow from s.mean
  // alone.
  const float r = s.mean[0];
  const float g = s.mean[1];
  const float b = s.mean[2];
  const float v = std::max({r, g, b});
  const float m = std::min({r, g, b});
  const float c = v - m;
  if (v <= EPS || c <= EPS) return s;  // black or grey: no hue, no saturation
  float h;
  // Means of 0.8, 0.4, 0.2 give c = 0.6, h = 0.2 / 0.6, a hue of about 20 and a saturation of
  // 0.75. When red leads and blue exceeds green, h is negative and the hue wraps, so -30 becomes
  // 330.
  if (v == r) {
    h = std::fmod((g - b) / c, 6.0f);
  } else if (v == g) {
    h = (b - r) / c + 2.0f;
  } else {
    h = (r - g) / c + 4.0f;
  }
  float hue = h * 60.0f;
  if (hue < 0.0f) hue += 360.0f;
  // A hue just below 0 rounds up to 360 once 360 is added: the same angle as 0, and hues lie
  // in [0, 360).
  if (hue >= 360.0f) hue = 0.0f;
  s.dominant_hue = hue;
  s.saturation = c / v;
  return s;
}

// The rules overlap and the first match wins, so their order is part of the result. Means of 0.8,
// 0.4, 0.2 without flags and with low variance have luminance near 0.5 and hue near 20: they pass
// the rules down to the red-dominant one and come out as Dirt.
SurfaceCategory classify(const SurfaceStats& st, std::uint32_t flags) {
  using enum SurfaceCategory;
  const float r = st.mean[0];
  const float g = st.mean[1];
  const float b = st.mean[2];
  const float l = st.luminance;
  const float v = st.variance;
  const float s = st.saturation;
  const float h = st.dominant_hue;
  const bool clip_map = (flags & surface_type::Base1ClipMap) != 0;
  const bool translucent = (flags & surface_type::Translucent) != 0;
  const bool luminous = (flags & surface_type::Luminous) != 0;

  if (luminous && r > 0.4f && r > 1.2f * g && !translucent && r > 1.5f * b && v < 0.05f) return Lava;
  if (b > 0.2f && b > g && b > r && translucent) return Water;
  // A clip map lowers the saturation that green needs from 0.3 to 0.15.
  if ((g > b && g > r && clip_map && s > 0.15f) || (g > r && g > b && s > 0.3f)) return Foliage;
  if (s < 0.12f && l > 0.78f && v < 0.02f) return Snow;
  if (v < 0.06f && l >= 0.55f && s >= 0.2f && s <= 0.5f && h >= 30.0f && h <= 60.0f) return Sand;
  if (r > 1.4f * g && r > 1.4f * b && h >= 5.0f && h <= 50.0f) return l < 0.35f ? Wood : Dirt;
  // Luminance of 0.55 or more falls through to the rules below: 0.6 with saturation 0.15 and
  // variance 0.03 ends as Stone.
  if (h >= 15.0f && v < 0.13f && s >= 0.1f && s <= 0.65f && h <= 55.0f) {
    if (l < 0.35f) return Wood;
    if (l < 0.55f) return Dirt;
  }
  // Must stay ahead of the Stone rules, which would also accept a smooth mid grey such as
  // luminance 0.5, saturation 0.05, variance 0.01.
  if (s < 0.12f && l > 0.45f && v < 0.025f) return Metal;
  if (l >= 0.1f && l <= 0.65f && s < 0.2f && v < 0.04f) return Stone;
  // Takes in the brighter greys the rule above leaves out, provided they vary enough: luminance
  // 0.9, saturation 0.1 and variance 0.03 is Stone.
  if (l >= 0.1f && s < 0.25f && v >= 0.025f) return Stone;
  return Generic;
}

}  // namespace kestrine_dat
