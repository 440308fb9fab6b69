/*
 * Checks how an RGBA image is reduced to colour statistics and how those statistics, together with
 * a surface's flags, choose a category. Images are built in memory and the results of
 * compute_stats compared with values that can be worked out by hand. The table for classify fills
 * in the statistics directly, so a failure there points to the rules and not to the image
 * arithmetic.
 */
#include "kestrine_dat/surface_classify.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrine_dat;

namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Starting from 255 leaves alpha opaque, since the loop writes only the three colour bytes.
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 255);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
  }
  return rgba;
}

}  // namespace

TEST(ComputeStats, GreyRedAndHalfBlackHalfWhite) {
  const auto grey = compute_stats(solid(4, 4, 128, 128, 128), 4, 4);
  for (float m : grey.mean) EXPECT_NEAR(m, 0.5019608f, 1e-6f);
  EXPECT_NEAR(grey.luminance, 0.5019608f, 1e-4f);
  EXPECT_LT(grey.variance, 1e-5f);
  EXPECT_EQ(grey.saturation, 0.0f);
  EXPECT_EQ(grey.dominant_hue, 0.0f);
  for (float d : grey.stddev) EXPECT_EQ(d, 0.0f);

  const auto red = compute_stats(solid(2, 2, 255, 0, 0), 2, 2);
  EXPECT_EQ(red.mean[0], 1.0f);
  EXPECT_EQ(red.saturation, 1.0f);
  EXPECT_EQ(red.dominant_hue, 0.0f);

  std::vector<std::uint8_t> half(64 * 4);
  // i / 4 is the pixel number, so even pixels are 0 in all four bytes and odd ones 255. Half the
  // values at 0 and half at 1 give mean 0.5, variance 0.25 and deviation 0.5, which holds only if
  // the pixels with alpha 0 count as well.
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = (i / 4) % 2 ? 255 : 0;
  const auto bw = compute_stats(half, 8, 8);
  EXPECT_NEAR(bw.luminance, 0.5f, 0.01f);
  EXPECT_NEAR(bw.variance, 0.25f, 0.01f);
  EXPECT_NEAR(bw.stddev[1], 0.5f, 1e-6f);
}

TEST(ComputeStats, HueFollowsTheLargestChannel) {
  struct Case {
    std::uint8_t r, g, b;
    float hue;
  };
  // The last case goes through the wrap: with red largest, 60 * (0 - 51) / 255 is -12, and adding
  // 360 gives 348.
  for (auto c : {Case{255, 0, 0, 0}, Case{255, 255, 0, 60}, Case{0, 255, 0, 120}, Case{0, 255, 255, 180},
                 Case{0, 0, 255, 240}, Case{255, 0, 255, 300}, Case{255, 0, 51, 348}}) {
    EXPECT_NEAR(compute_stats(solid(1, 1, c.r, c.g, c.b), 1, 1).dominant_hue, c.hue, 1e-3f)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(ComputeStats, AHueJustBelowZeroWrapsToZeroNotThreeSixty) {
  // Red with one pixel of blue 1: the hue is a hair below 360, which single precision rounds
  // to 360 itself; the hue of such red is 0.
  auto img = solid(128, 128, 255, 0, 0);
  // Mean blue becomes 1 / (255 * 16384), about 2.4e-7, so the raw hue is about -1.4e-5 degrees.
  // Floats just below 360 are about 3e-5 apart, so adding 360 lands on 360 itself.
  img[2] = 1;
  const float hue = compute_stats(img, 128, 128).dominant_hue;
  EXPECT_GE(hue, 0.0f);
  EXPECT_LT(hue, 360.0f);
}

TEST(ComputeStats, UnusableImagesGiveAllZero) {
  const auto rgba = solid(4, 4, 200, 100, 50);
  // In turn: 8 bytes where 64 are needed, a zero width, and sides whose byte count overflows 64
  // bits. The fourth is a valid black pixel, whose largest channel is 0 and whose saturation must
  // still come out as 0.
  for (auto s : {compute_stats(std::span(rgba).first(8), 4, 4), compute_stats(rgba, 0, 4),
                 compute_stats(rgba, 0xFFFFFFFF, 0xFFFFFFFF), compute_stats(solid(1, 1, 0, 0, 0), 1, 1)}) {
    EXPECT_EQ(s.mean, (std::array<float, 3>{}));
    EXPECT_EQ(s.luminance, 0.0f);
    EXPECT_EQ(s.saturation, 0.0f);
    EXPECT_EQ(classify(s, 0), SurfaceCategory::Generic);
  }
}

TEST(Classify, EveryRuleDecidesItsExample) {
  struct Case {
    std::array<float, 3> mean;
    float luminance, variance, saturation, hue;
    std::uint32_t flags;
    SurfaceCategory expected;
  };
  using enum SurfaceCategory;
  // Some rows share their statistics and differ in flags alone: the first one gives Lava with
  // 0x40, and the same numbers give Wood with 0x50.
  const Case cases[] = {
      {{0.9f, 0.2f, 0.1f}, 0, 0.01f, 0.88f, 5, 0x40, Lava},
      {{0.2f, 0.4f, 0.7f}, 0, 0.015f, 0.6f, 210, 0x10, Water},
      {{0.25f, 0.6f, 0.2f}, 0, 0, 0.55f, 110, 0x04, Foliage},
      {{0.2f, 0.55f, 0.18f}, 0, 0, 0.65f, 0, 0, Foliage},
      {{0.92f, 0.93f, 0.94f}, 0.9281f, 0.005f, 0.02f, 0, 0, Snow},
      {{0.78f, 0.66f, 0.42f}, 0.6685f, 0.02f, 0.46f, 40, 0, Sand},
      {{0.36f, 0.18f, 0.12f}, 0.227f, 0.025f, 0.667f, 18, 0, Wood},
      {{0.58f, 0.36f, 0.24f}, 0.4121f, 0.025f, 0.586f, 22, 0, Dirt},
      {{0.62f, 0.62f, 0.63f}, 0.6211f, 0.015f, 0.02f, 0, 0, Metal},
      {{0.45f, 0.44f, 0.42f}, 0.4407f, 0.06f, 0.07f, 35, 0, Stone},
      {{0.38f, 0.38f, 0.38f}, 0.38f, 0.025f, 0, 0, 0, Stone},
      {{0.5f, 0.3f, 0.5f}, 0.3826f, 0.02f, 0.4f, 300, 0, Generic},
      // The flags matter: lava that is translucent, water that is not, clip-map foliage.
      {{0.9f, 0.2f, 0.1f}, 0, 0.01f, 0.88f, 5, 0x50, Wood},
      {{0.2f, 0.4f, 0.7f}, 0, 0.015f, 0.6f, 210, 0, Generic},
      {{0.25f, 0.3f, 0.2f}, 0, 0, 0.2f, 100, 0x04, Foliage},
      {{0.25f, 0.3f, 0.2f}, 0, 0, 0.2f, 100, 0, Generic},
      // Rule 7 leaves bright earth tones to the rules after it; rule 10 takes noisy greys.
      {{0.7f, 0.6f, 0.5f}, 0.62f, 0.1f, 0.29f, 30, 0, Generic},
      {{0.7f, 0.69f, 0.68f}, 0.7f, 0.03f, 0.03f, 30, 0, Stone},
  };
  for (const auto& c : cases) {
    SurfaceStats s;
    s.mean = c.mean;
    s.luminance = c.luminance;
    s.variance = c.variance;
    s.saturation = c.saturation;
    s.dominant_hue = c.hue;
    EXPECT_EQ(classify(s, c.flags), c.expected)
        << to_string(c.expected) << " expected, got " << to_string(classify(s, c.flags)) << " for mean "
        << c.mean[0] << "," << c.mean[1] << "," << c.mean[2];
  }
}

TEST(SurfaceCategory, ValuesAndNamesRoundTrip) {
  // Generic holds the highest value, which sets the loop's upper bound and makes 13 the first
  // number to be refused.
  EXPECT_EQ(static_cast<int>(SurfaceCategory::Generic), 12);
  for (std::uint8_t v = 0; v <= 12; ++v) {
    const auto c = surface_category_from_u8(v);
    ASSERT_TRUE(c);
    EXPECT_EQ(static_cast<std::uint8_t>(*c), v);
    EXPECT_EQ(surface_category_from_string(to_string(*c)), c);
  }
  EXPECT_FALSE(surface_category_from_u8(13));
  EXPECT_EQ(to_string(SurfaceCategory::Foliage), "Foliage");
  EXPECT_EQ(to_string(static_cast<SurfaceCategory>(200)), "Unknown");
  EXPECT_FALSE(surface_category_from_string("Marble"));
}
