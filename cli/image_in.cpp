/*
 * Recognises PNG data by its signature and decodes it from memory through libpng's simplified API,
 * which reads the header first so that the size can be checked before pixel memory is allocated.
 */
#include "image_in.hpp"

#include <fmt/format.h>
#include <png.h>

#include <cstring>

namespace kestrine_cli {

bool is_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), signature, 8) == 0;
}

kestrine_dat::Result<RgbaImage> read_png_rgba(std::span<const std::uint8_t> bytes) {
  auto fail = [](std::string text) {
    return std::unexpected(kestrine_dat::DatError(kestrine_dat::DatError::Other{std::move(text)}));
  };
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return fail(fmt::format("not a readable PNG: {}", image.message));
  }
  // 2^28 pixels take 1 GiB as RGBA; 16384x16384 just fits. The product is taken in 64 bits, as
  // 65536x65536 would wrap to 0 in 32.
  constexpr std::uint64_t max_pixels = std::uint64_t{1} << 28;
  if (std::uint64_t{image.width} * image.height > max_pixels) {
    png_image_free(&image);
    return fail(fmt::format("a {}x{} PNG is larger than a texture can be", image.width, image.height));
  }
  // Must be set before PNG_IMAGE_SIZE, which derives the byte count from it.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, kestrine_dat::Bytes(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    const std::string text = image.message;
    png_image_free(&image);
    return fail(fmt::format("the PNG's pixels cannot be read: {}", text));
  }
  return out;
}

}  // namespace kestrine_cli
