// Normal and height maps from luminance.
//
// Reproducibility: every value is a float computed in the order written, one rounding per
// operation. The build compiles this file with -ffp-contract=off and no fast-math flag (see the
// top CMakeLists.txt), so nothing is fused into an FMA or reassociated; vectorised loops compute
// the same per-pixel operations and reorder no sum.
#include "kestrine_dat/normal_gen.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine_dat {

namespace {

// Round half away from zero, then clamp to 0-255 (NaN gives 0). For 0 <= v < 2^23 the fraction
// v - trunc(v) is exact, so comparing it with 0.5 rounds exactly.
inline std::uint8_t to_byte(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 255.0f ? v : 255.0f;
  const auto t = static_cast<int>(v);
  return static_cast<std::uint8_t>(t + (v - static_cast<float>(t) >= 0.5f ? 1 : 0));
}

// width * height when `bytes` holds that many RGBA8 pixels and there is at least one, else 0.
std::size_t usable_pixels(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || n > bytes.size() / 4) return 0;
  return static_cast<std::size_t>(n);
}

// Calls fn(row_above, row, row_below, x, x_left, x_right, y) for every pixel, row by row, with
// reads clamped at the borders. The interior columns run in their own loop without clamping.
template <class Fn>
inline void for_each_neighbourhood(const float* plane, std::size_t w, std::size_t h, Fn&& fn) {
  for (std::size_t y = 0; y < h; ++y) {
    const float* t = plane + (y == 0 ? 0 : y - 1) * w;
    const float* c = plane + y * w;
    const float* b = plane + std::min(y + 1, h - 1) * w;
    fn(t, c, b, std::size_t{0}, std::size_t{0}, std::min<std::size_t>(1, w - 1), y);
    for (std::size_t x = 1; x + 1 < w; ++x) fn(t, c, b, x, x - 1, x + 1, y);
    if (w > 1) fn(t, c, b, w - 1, w - 2, w - 1, y);
  }
}

void blur_into(const float* plane, std::size_t w, std::size_t h, float* out) {
  for_each_neighbourhood(plane, w, h,
                         [out, w](const float* t, const float* c, const float* b, std::size_t x, std::size_t xl,
                                  std::size_t xr, std::size_t y) {
                           float s = 2.0f * t[x] + t[xl];
                           s = s + t[xr];
                           s = 2.0f * c[xl] + s;
                           s = 4.0f * c[x] + s;
                           s = 2.0f * c[xr] + s;
                           s = s + b[xl];
                           s = 2.0f * b[x] + s;
                           s = s + b[xr];
                           out[y * w + x] = s * 0.0625f;
                         });
}

// The luminance plane of the image, blurred when the image is small.
std::vector<float> luminance_plane(std::span<const std::uint8_t> rgba, std::size_t n, std::uint32_t width,
                                   std::uint32_t height) {
  std::vector<float> lum(n);
  const std::uint8_t* p = rgba.data();
  for (std::size_t i = 0; i < n; ++i) {
    const float r = static_cast<float>(p[4 * i]) / 255.0f;
    const float g = static_cast<float>(p[4 * i + 1]) / 255.0f;
    const float b = static_cast<float>(p[4 * i + 2]) / 255.0f;
    lum[i] = (r * 0.299f + g * 0.587f) + b * 0.114f;
  }
  if (width <= NORMAL_GEN_BLUR_LIMIT || height <= NORMAL_GEN_BLUR_LIMIT) {
    std::vector<float> blurred(n);
    blur_into(lum.data(), width, height, blurred.data());
    return blurred;
  }
  return lum;
}

}  // namespace

std::vector<float> gaussian_blur_3x3(std::span<const float> plane, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || n > plane.size()) return {};
  std::vector<float> out(static_cast<std::size_t>(n));
  blur_into(plane.data(), width, height, out.data());
  return out;
}

std::vector<std::uint8_t> normal_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float strength) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  const auto lum = luminance_plane(rgba, n, width, height);
  std::vector<std::uint8_t> out(3 * n);
  std::uint8_t* o = out.data();
  const std::size_t w = width;
  for_each_neighbourhood(lum.data(), w, height,
                         [o, w, strength](const float* t, const float* c, const float* b, std::size_t x,
                                          std::size_t xl, std::size_t xr, std::size_t y) {
                           const float right = b[xr] + (t[xr] + 2.0f * c[xr]);
                           const float left = b[xl] + (t[xl] + 2.0f * c[xl]);
                           const float below = b[xr] + (b[xl] + 2.0f * b[x]);
                           const float above = t[xr] + (t[xl] + 2.0f * t[x]);
                           float nx = -(right - left) * strength;
                           float ny = -(below - above) * strength;
                           const float tilt = nx * nx + ny * ny;
                           if (tilt > 1.0f) {
                             // Hold the tilt just below unit length.
                             const float k = 1.0f / std::sqrt(tilt);
                             nx = (nx * k) * 0.999f;
                             ny = (k * ny) * 0.999f;
                           }
                           const float nz = std::sqrt(std::max((1.0f - nx * nx) - ny * ny, 0.0f));
                           std::uint8_t* px = o + 3 * (y * w + x);
                           px[0] = to_byte(((nx + 1.0f) * 0.5f) * 255.0f);
                           px[1] = to_byte(((ny + 1.0f) * 0.5f) * 255.0f);
                           px[2] = to_byte(nz * 255.0f);
                         });
  return out;
}

std::vector<std::uint8_t> height_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float strength) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  auto plane = luminance_plane(rgba, n, width, height);
  const std::size_t w = width;
  // The horizontal gradients first, then each row integrated from the left in place.
  std::vector<float> h(n);
  for_each_neighbourhood(plane.data(), w, height,
                         [&h, w, strength](const float* t, const float* c, const float* b, std::size_t x,
                                           std::size_t xl, std::size_t xr, std::size_t y) {
                           const float right = b[xr] + ((c[xr] + c[xr]) + t[xr]);
                           const float left = b[xl] + ((c[xl] + c[xl]) + t[xl]);
                           h[y * w + x] = (right - left) * strength;
                         });
  float lo = 0.0f;
  float hi = 0.0f;
  bool finite = true;
  for (std::size_t y = 0; y < height; ++y) {
    float* row = h.data() + y * w;
    float acc = 0.0f;
    row[0] = 0.0f;  // the gradient at column 0 is not used
    for (std::size_t x = 1; x < w; ++x) {
      acc = acc + row[x];
      row[x] = acc;
    }
    for (std::size_t x = 0; x < w; ++x) {
      lo = row[x] < lo ? row[x] : lo;
      hi = row[x] > hi ? row[x] : hi;
      finite = finite && std::isfinite(row[x]);
    }
  }
  const float range = hi - lo;
  if (!finite || !std::isfinite(range) || std::fabs(range) < 1e-6f) return {};
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = to_byte(((h[i] - lo) / range) * 255.0f);
  return out;
}

}  // namespace kestrine_dat
