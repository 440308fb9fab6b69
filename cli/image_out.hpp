// The command's PNG files: encoding and text chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "kestrine_dat/error.hpp"
#include "sources.hpp"

namespace kestrine_cli {

enum class PngPixels {
  Grey8,    // 1 byte per pixel
  Grey16,   // 1 native-endian u16 per pixel (2 bytes)
  Rgb8,     // 3 bytes per pixel
  Rgba8,    // 4 bytes per pixel
};

// A PNG file of width x height pixels, rows top to bottom.
Result<kestrine_dat::Bytes> encode_png(std::uint32_t width, std::uint32_t height, PngPixels pixels,
                                       std::span<const std::uint8_t> data);

// The PNG with a tEXt chunk (keyword, Latin-1 text) right after its header; the PNG as it was
// when it is too short to hold a header.
kestrine_dat::Bytes with_png_text(kestrine_dat::Bytes png, std::string_view keyword, std::string_view text);


}  // namespace kestrine_cli
