// Normal and height maps from luminance.
//
// Reproducibility: every value is a float computed in the order written, one rounding per
// operation. The build compiles this file with -ffp-contract=off and no fast-math flag (see the
// top CMakeLists.txt), so nothing is fused into an FMA or reassociated; vectorised loops compute
// the same per-pixel operations and reorder no sum.
#include "kestrine_dat/normal_gen.hpp"

#include <algorithm>
#include <array>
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

// The normal of one pixel from its 3 x 3 neighbourhood (t: the row above, c: its own row, b: the
// row below; l, r: the columns left and right), as the red, green and blue values before they
// are rounded to bytes.
inline void normal_channels(float tl, float tc, float tr, float cl, float cr, float bl, float bc, float br,
                            float strength, float& red, float& green, float& blue) {
  const float right = br + (tr + 2.0f * cr);
  const float left = bl + (tl + 2.0f * cl);
  const float below = br + (bl + 2.0f * bc);
  const float above = tr + (tl + 2.0f * tc);
  float nx = -(right - left) * strength;
  float ny = -(below - above) * strength;
  const float tilt = nx * nx + ny * ny;
  // Hold the tilt just below unit length. Computed for every pixel and selected, so that the
  // loop has no branch.
  const float k = 1.0f / std::sqrt(tilt);
  const float held_x = (nx * k) * 0.999f;
  const float held_y = (k * ny) * 0.999f;
  const bool over = tilt > 1.0f;
  nx = over ? held_x : nx;
  ny = over ? held_y : ny;
  const float nz = std::sqrt(std::max((1.0f - nx * nx) - ny * ny, 0.0f));
  red = ((nx + 1.0f) * 0.5f) * 255.0f;
  green = ((ny + 1.0f) * 0.5f) * 255.0f;
  blue = nz * 255.0f;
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
  // Each channel's weighted term for every byte value, computed as the per-pixel formula
  // (c / 255) * weight would: looking it up gives the same float.
  std::array<float, 256> red{}, green{}, blue{};
  for (std::size_t c = 0; c < 256; ++c) {
    const float v = static_cast<float>(c) / 255.0f;
    red[c] = v * 0.299f;
    green[c] = v * 0.587f;
    blue[c] = v * 0.114f;
  }
  std::vector<float> lum(n);
  const std::uint8_t* p = rgba.data();
  for (std::size_t i = 0; i < n; ++i) {
    lum[i] = (red[p[4 * i]] + green[p[4 * i + 1]]) + blue[p[4 * i + 2]];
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
  const std::size_t w = width;
  // Each row in passes over the whole row: the three channels as floats, then as bytes, then
  // interleaved, so that the compiler can run the first two on several pixels at once. Border
  // pixels read clamped neighbours through the same per-pixel function.
  std::vector<float> red(w), green(w), blue(w);
  std::vector<std::uint8_t> red_bytes(w), green_bytes(w), blue_bytes(w);
  for (std::size_t y = 0; y < height; ++y) {
    const float* t = lum.data() + (y == 0 ? 0 : y - 1) * w;
    const float* c = lum.data() + y * w;
    const float* b = lum.data() + std::min<std::size_t>(y + 1, height - 1) * w;
    auto pixel = [&](std::size_t x, std::size_t xl, std::size_t xr) {
      normal_channels(t[xl], t[x], t[xr], c[xl], c[xr], b[xl], b[x], b[xr], strength, red[x], green[x], blue[x]);
    };
    pixel(0, 0, std::min<std::size_t>(1, w - 1));
    for (std::size_t x = 1; x + 1 < w; ++x) {
      normal_channels(t[x - 1], t[x], t[x + 1], c[x - 1], c[x + 1], b[x - 1], b[x], b[x + 1], strength, red[x],
                      green[x], blue[x]);
    }
    if (w > 1) pixel(w - 1, w - 2, w - 1);
    for (std::size_t x = 0; x < w; ++x) {
      red_bytes[x] = to_byte(red[x]);
      green_bytes[x] = to_byte(green[x]);
      blue_bytes[x] = to_byte(blue[x]);
    }
    std::uint8_t* px = out.data() + 3 * y * w;
    for (std::size_t x = 0; x < w; ++x) {
      px[3 * x] = red_bytes[x];
      px[3 * x + 1] = green_bytes[x];
      px[3 * x + 2] = blue_bytes[x];
    }
  }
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
