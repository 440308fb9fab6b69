/*
 * Checks the maps derived from an RGBA image's brightness: a normal map with three bytes per
 * pixel, a height map with one, and the 3 by 3 blur. Small generated images go in, with patterns
 * whose slope is known, and the results are compared byte by byte or by direction. Input that does
 * not fit its stated size gives an empty result instead of an error, and so does an image that
 * yields no usable relief.
 */
#include "kestrine_dat/normal_gen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace kestrine_dat;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills an opaque grey image by asking grey for each pixel, row by row. Red, green and blue are
// equal, so the brightness does not depend on how the channels are weighted.
Bytes image(std::uint32_t w, std::uint32_t h, const std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>& grey) {
  Bytes rgba(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto v = grey(x, y);
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return rgba;
}

Bytes checkerboard() { return image(8, 8, [](auto x, auto y) -> std::uint8_t { return (x + y) % 2 ? 255 : 0; }); }
Bytes ramp(std::uint32_t top) {
  // Column 0 is 0 and column 127 is exactly top; all rows are alike, so there is no slope along y.
  return image(128, 128, [top](auto x, auto) { return static_cast<std::uint8_t>(std::lround(x / 127.0 * top)); });
}

std::array<int, 3> pixel(const Bytes& rgb, std::size_t i) { return {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}; }

}  // namespace

TEST(NormalFromLuminance, CheckerboardGivesTheExactBytes) {
  const auto rgba = checkerboard();
  const auto n = normal_from_luminance(rgba, 8, 8, 1.0f);
  ASSERT_EQ(n.size(), 8u * 8 * 3);
  EXPECT_EQ(pixel(n, 0), (std::array{80, 80, 216}));
  // Pixel 27 is column 3 of row 3. Its left and right neighbours are equal, as are those above and
  // below, so the slopes cancel and the normal points straight out: 128, 128, 255.
  EXPECT_EQ(pixel(n, 27), (std::array{128, 128, 255}));
  // The opposite corner tilts the other way, hence 175 = 255 - 80.
  EXPECT_EQ(pixel(n, 63), (std::array{175, 175, 216}));
  // The same input must give the same bytes on a second call.
  EXPECT_EQ(n, normal_from_luminance(rgba, 8, 8, 1.0f));
}

TEST(NormalFromLuminance, UniformImagesAreFlatAtEverySize) {
  struct Size {
    std::uint32_t w, h;
  };
  for (auto s : {Size{1, 1}, Size{8, 8}, Size{65, 3}, Size{128, 128}, Size{100, 70}}) {
    // The high strength must not matter, because it scales a slope of zero.
    const auto n = normal_from_luminance(image(s.w, s.h, [](auto, auto) { return 77; }), s.w, s.h, 3.0f);
    ASSERT_EQ(n.size(), std::size_t{s.w} * s.h * 3);
    for (std::size_t i = 0; i < std::size_t{s.w} * s.h; ++i) {
      ASSERT_EQ(pixel(n, i), (std::array{128, 128, 255})) << s.w << "x" << s.h << " pixel " << i;
    }
  }
}

TEST(NormalFromLuminance, BrightnessRisingRightTiltsRedDownMoreWithStrength) {
  const auto n = normal_from_luminance(ramp(255), 128, 128, 1.0f);
  // The outermost pixels are left out, as they lack a neighbour on one side.
  for (std::uint32_t y = 1; y < 127; ++y) {
    for (std::uint32_t x = 1; x < 127; ++x) ASSERT_LT(n[3 * (y * 128 + x)], 128) << x << "," << y;
  }
  const auto gentle = normal_from_luminance(ramp(200), 128, 128, 0.5f);
  const auto steep = normal_from_luminance(ramp(200), 128, 128, 2.0f);
  // The red byte of the pixel at column 60, row 60, well inside the image.
  const std::size_t at = 3 * (60 * 128 + 60);
  EXPECT_LT(gentle[at], 128);
  EXPECT_LT(steep[at], gentle[at]);
  // A tilt beyond unit length is held just below it: R stays off 0 and B off 0.
  const auto extreme = normal_from_luminance(ramp(255), 128, 128, 1e6f);
  EXPECT_EQ(pixel(extreme, 60 * 128 + 60), (std::array{0, 128, 11}));
}

TEST(NormalAndHeight, MalformedInputGivesNothing) {
  const auto rgba = checkerboard();
  struct Case {
    std::size_t bytes;
    std::uint32_t w, h;
  };
  // 8 by 8 pixels need 256 bytes, so 255 is one short. The huge sizes catch 32-bit arithmetic:
  // 0xFFFFFFFF squared would wrap to 1 pixel and 0x80000000 * 2 to none, and 256 bytes would then
  // seem enough.
  for (auto c : {Case{0, 0, 0}, Case{256, 0, 8}, Case{256, 8, 0}, Case{255, 8, 8}, Case{0, 8, 8},
                 Case{256, 0xFFFFFFFF, 0xFFFFFFFF}, Case{256, 0x80000000, 2}}) {
    const std::span<const std::uint8_t> in(rgba.data(), c.bytes);
    EXPECT_TRUE(normal_from_luminance(in, c.w, c.h, 1.0f).empty()) << c.bytes << " " << c.w << "x" << c.h;
    EXPECT_TRUE(height_from_luminance(in, c.w, c.h, 1.0f).empty()) << c.bytes << " " << c.w << "x" << c.h;
  }
}

TEST(HeightFromLuminance, RampRisesAlongTheRow) {
  const auto h = height_from_luminance(ramp(255), 128, 128, 1.0f);
  ASSERT_EQ(h.size(), 16384u);
  // Reads along row 64, half way down the image.
  const auto at = [&](std::size_t x) { return h[64 * 128 + x]; };
  EXPECT_LT(at(10), at(64));
  EXPECT_LT(at(64), at(118));
  EXPECT_GT(at(118), 200);
}

TEST(HeightFromLuminance, ReliefSpansTheFullRangeAndFlatImagesHaveNone) {
  const auto rgba = checkerboard();
  const auto h = height_from_luminance(rgba, 8, 8, 1.0f);
  ASSERT_EQ(h.size(), 64u);
  // The heights are stretched so that the lowest becomes 0 and the highest 255. A flat image has
  // no range to stretch, which is why it gives an empty result below.
  EXPECT_EQ(*std::max_element(h.begin(), h.end()), 255);
  EXPECT_EQ(*std::min_element(h.begin(), h.end()), 0);
  EXPECT_EQ(h, height_from_luminance(rgba, 8, 8, 1.0f));
  EXPECT_TRUE(height_from_luminance(image(128, 128, [](auto, auto) { return 200; }), 128, 128, 1.0f).empty());
  // One pixel wide: no column to integrate into.
  EXPECT_TRUE(height_from_luminance(image(1, 90, [](auto, auto y) { return y; }), 1, 90, 1.0f).empty());
  // A strength that overflows the heights leaves no usable relief.
  EXPECT_TRUE(height_from_luminance(ramp(255), 128, 128, INFINITY).empty());
  EXPECT_TRUE(height_from_luminance(ramp(255), 128, 128, NAN).empty());
}

TEST(GaussianBlur, SpreadsAnImpulseByTheKernelAndClampsAtBorders) {
  std::vector<float> plane(25, 0.0f);
  // The weights are sixteenths, so an impulse of 16 gives whole numbers that can be compared
  // exactly.
  plane[12] = 16.0f;
  const auto b = gaussian_blur_3x3(plane, 5, 5);
  ASSERT_EQ(b.size(), 25u);
  const float expected[25] = {0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 2, 4, 2, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(b[i], expected[i]) << i;
  // A corner impulse reads itself through the clamped borders: 4 + 2 + 2 + 1 sixteenths.
  std::vector<float> corner(9, 0.0f);
  corner[0] = 16.0f;
  EXPECT_EQ(gaussian_blur_3x3(corner, 3, 3)[0], 9.0f);
  // With one pixel all nine weights fall on the same value, so it comes back unchanged.
  EXPECT_EQ(gaussian_blur_3x3(std::vector<float>{5.0f}, 1, 1), std::vector<float>{5.0f});
  EXPECT_TRUE(gaussian_blur_3x3(plane, 0, 5).empty());
  // 6 * 5 needs 30 values and the plane holds 25.
  EXPECT_TRUE(gaussian_blur_3x3(plane, 6, 5).empty());  // fewer values than the size says
}
