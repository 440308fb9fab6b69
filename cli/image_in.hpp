// Reading images the user gives: PNG files as RGBA8 pixels.
#pragma once

#include <cstdint>
#include <span>

#include "kestrine_dat/error.hpp"

namespace kestrine_cli {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  kestrine_dat::Bytes rgba;  // rows top to bottom
};

// Whether the bytes begin with the PNG signature.
bool is_png(std::span<const std::uint8_t> bytes);
// Any PNG (grey, palette, RGB, with or without alpha, 8 or 16 bits) as 8-bit RGBA; an image of
// more than 2^28 pixels is refused before its pixels are read. Fails (Other) with libpng's text.
kestrine_dat::Result<RgbaImage> read_png_rgba(std::span<const std::uint8_t> bytes);

}  // namespace kestrine_cli
