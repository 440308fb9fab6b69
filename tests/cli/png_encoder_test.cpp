// The command's PNG encoder: what it writes reads back, pixel for pixel, through libpng's own
// reader, whatever the compression settings, the pixel layout or the shape of the image (16-bit
// grey reads back unchanged only when the file says it is linear).
#include <gtest/gtest.h>
#include <png.h>

#include <random>

#include "image_out.hpp"

namespace {

using kestrine_cli::PngCompression;
using kestrine_cli::PngPixels;

struct Decoded {
  png_uint_32 width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

Decoded decode(const std::vector<std::uint8_t>& png, png_uint_32 format) {
  Decoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return d;
  image.format = format;
  d.width = image.width;
  d.height = image.height;
  d.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr)) d.pixels.clear();
  return d;
}

TEST(PngEncoder, EveryLayoutAndSettingReadsBackPixelForPixel) {
  struct Layout {
    PngPixels pixels;
    std::size_t bytes;
    png_uint_32 format;
  };
  const Layout layouts[] = {{PngPixels::Grey8, 1, PNG_FORMAT_GRAY},
                            {PngPixels::Grey16, 2, PNG_FORMAT_LINEAR_Y},
                            {PngPixels::Rgb8, 3, PNG_FORMAT_RGB},
                            {PngPixels::Rgba8, 4, PNG_FORMAT_RGBA}};
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {3, 7}, {1000, 1}, {1, 300}, {64, 64}};
  const PngCompression settings[] = {kestrine_cli::command_png_compression(), kestrine_cli::default_png_compression(),
                                     {0, PNG_FILTER_NONE, 0}, {9, PNG_FILTER_UP, 2}};
  std::mt19937 rng(7);
  for (const auto& l : layouts) {
    for (const auto& [w, h] : sizes) {
      // Smooth rows with noise: what filters and run lengths meet in textures.
      std::vector<std::uint8_t> data(std::size_t{w} * h * l.bytes);
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 7 + rng() % 3);
      for (const auto& s : settings) {
        SCOPED_TRACE(testing::Message() << l.bytes << " bytes a pixel, " << w << "x" << h << ", level " << s.level);
        auto png = kestrine_cli::encode_png(w, h, l.pixels, data, s);
        ASSERT_TRUE(png) << png.error().to_string();
        const auto back = decode(*png, l.format);
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_EQ(back.pixels, data);
      }
    }
  }
}

TEST(PngEncoder, RefusesWhatCannotBeAnImage) {
  const std::vector<std::uint8_t> four(4);
  EXPECT_FALSE(kestrine_cli::encode_png(0, 1, PngPixels::Grey8, four));
  EXPECT_FALSE(kestrine_cli::encode_png(2, 2, PngPixels::Rgba8, four));  // 16 bytes wanted
  EXPECT_FALSE(kestrine_cli::encode_png(1u << 31, 1, PngPixels::Grey8, four));
}

}  // namespace
