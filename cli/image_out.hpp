// Writing the command's output files: PNG encoding, and files that replace OUT only once they
// are complete and never replace one of the command's inputs.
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

// Writes `bytes` to a temporary file beside `out` and renames it over `out`; refuses when `out`
// is one of the sources, and removes the temporary file when anything fails.
Result<void> write_output_file(const std::filesystem::path& out, std::span<const std::uint8_t> bytes,
                               const OpenedSources& inputs);

}  // namespace kestrine_cli
