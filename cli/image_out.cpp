#include "image_out.hpp"

#include <fmt/format.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <random>

namespace kestrine_cli {

using kestrine_dat::Bytes;
using kestrine_dat::DatError;

Result<Bytes> encode_png(std::uint32_t width, std::uint32_t height, PngPixels pixels,
                         std::span<const std::uint8_t> data) {
  if (width == 0 || height == 0) {
    return std::unexpected(DatError(DatError::Other{"an image without pixels cannot be written as PNG"}));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  switch (pixels) {
    case PngPixels::Grey8: image.format = PNG_FORMAT_GRAY; break;
    case PngPixels::Grey16: image.format = PNG_FORMAT_LINEAR_Y; break;
    case PngPixels::Rgb8: image.format = PNG_FORMAT_RGB; break;
    case PngPixels::Rgba8: image.format = PNG_FORMAT_RGBA; break;
  }
  if (data.size() < PNG_IMAGE_SIZE(image)) {
    return std::unexpected(DatError(DatError::Other{"image data shorter than its size"}));
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, data.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(DatError(DatError::Other{fmt::format("encoding PNG: {}", why)}));
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, data.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(DatError(DatError::Other{fmt::format("encoding PNG: {}", why)}));
  }
  out.resize(size);
  return out;
}

Bytes with_png_text(Bytes png, std::string_view keyword, std::string_view text) {
  // The signature (8 bytes) and the header chunk (4 + 4 + 13 + 4 bytes) come first.
  constexpr std::size_t after_header = 8 + 4 + 4 + 13 + 4;
  if (png.size() < after_header) return png;
  Bytes chunk;
  const std::size_t length = keyword.size() + 1 + text.size();
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(length >> shift));
  for (char c : std::string_view("tEXt")) chunk.push_back(static_cast<std::uint8_t>(c));
  for (char c : keyword) chunk.push_back(static_cast<std::uint8_t>(c));
  chunk.push_back(0);
  for (char c : text) chunk.push_back(static_cast<std::uint8_t>(c));
  // The CRC covers the type and the data.
  const auto crc = static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), chunk.data() + 4,
                                                      static_cast<uInt>(chunk.size() - 4)));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(after_header), chunk.begin(), chunk.end());
  return png;
}


}  // namespace kestrine_cli
