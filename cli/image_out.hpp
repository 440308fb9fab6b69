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

// How a PNG is compressed: the zlib level (0-9) and the row filters the encoder may choose
// among for each row (PNG_FILTER_* bits of png.h).
struct PngCompression {
  int level = 0;
  int filters = 0;
  int strategy = 0;  // zlib's Z_DEFAULT_STRATEGY (0), Z_FILTERED (1), Z_HUFFMAN_ONLY (2) or Z_RLE (3)
};
// What the command writes with: zlib level 1 with run-length matching only (Z_RLE) after the
// Paeth filter on every row. On generated textures of typical sizes and formats
// (bench/export_bench.cpp) this encodes 6.8 times as fast as libpng's defaults (level 6, every
// filter tried on every row) for files 13% larger; level 2 or 3 with the Sub filter is slower
// and larger, and Z_RLE after Sub or Up faster still but 27% larger.
PngCompression command_png_compression();
// libpng's defaults, for comparison.
PngCompression default_png_compression();

// A PNG file of width x height pixels, rows top to bottom: 8-bit images marked sRGB, 16-bit
// grey marked linear (gAMA 1.0 with the sRGB primaries), as libpng's simplified writer marks
// them.
Result<kestrine_dat::Bytes> encode_png(std::uint32_t width, std::uint32_t height, PngPixels pixels,
                                       std::span<const std::uint8_t> data,
                                       PngCompression compression = command_png_compression());

// The PNG with a tEXt chunk (keyword, Latin-1 text) right after its header; the PNG as it was
// when it is too short to hold a header.
kestrine_dat::Bytes with_png_text(kestrine_dat::Bytes png, std::string_view keyword, std::string_view text);


}  // namespace kestrine_cli
