/*
 * Turns rows of raw pixels into a PNG file held in memory and splices text chunks into finished
 * PNGs. encode_png checks its input, then drives libpng, whose writes reach the growing output
 * through PngSink. A libpng error does not return: the error callback stores its message in a
 * buffer on encode_png's stack and long-jumps back there, where it becomes a DatError.
 * with_png_text works on bytes alone, without libpng, so it can follow encode_png as often as
 * needed.
 */
#include "image_out.hpp"

#include <fmt/format.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <bit>
#include <cstdio>

namespace kestrine_cli {

using kestrine_dat::Bytes;
using kestrine_dat::DatError;

PngCompression command_png_compression() { return {1, PNG_FILTER_PAETH, Z_RLE}; }
PngCompression default_png_compression() { return {Z_DEFAULT_COMPRESSION, PNG_ALL_FILTERS, Z_FILTERED}; }

namespace {

struct PngSink {
  Bytes* out;
  bool failed = false;
};

// Called by libpng with each piece of output. A C++ exception must not unwind through libpng's C
// frames, so a failed insert becomes a png_error, which leaves by the long jump.
extern "C" void png_sink_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->out->insert(sink->out->end(), data, data + length);
  } catch (...) {
    sink->failed = true;
    png_error(png, "out of memory");
  }
}
// Nothing is buffered, but the callback must exist: given null, libpng installs its own flush,
// which treats the sink pointer as a FILE.
extern "C" void png_sink_flush(png_structp) {}

// libpng requires that an error callback never return. The 256 here must match the size of the why
// array in encode_png; longer messages are cut.
extern "C" void png_error_to_message(png_structp png, png_const_charp message) {
  auto* why = static_cast<char*>(png_get_error_ptr(png));
  std::snprintf(why, 256, "%s", message);
  png_longjmp(png, 1);
}
extern "C" void png_ignore_warning(png_structp, png_const_charp) {}

}  // namespace

Result<Bytes> encode_png(std::uint32_t width, std::uint32_t height, PngPixels pixels,
                         std::span<const std::uint8_t> data, PngCompression compression) {
  if (width == 0 || height == 0) {
    return std::unexpected(DatError(DatError::Other{"an image without pixels cannot be written as PNG"}));
  }
  int color = PNG_COLOR_TYPE_GRAY, depth = 8;
  std::size_t bytes_per_pixel = 1;
  switch (pixels) {
    case PngPixels::Grey8: break;
    case PngPixels::Grey16: depth = 16; bytes_per_pixel = 2; break;
    case PngPixels::Rgb8: color = PNG_COLOR_TYPE_RGB; bytes_per_pixel = 3; break;
    case PngPixels::Rgba8: color = PNG_COLOR_TYPE_RGB_ALPHA; bytes_per_pixel = 4; break;
  }
  // Never zero, since width is at least 1 here, so the division below is sound.
  const std::size_t stride = std::size_t{width} * bytes_per_pixel;
  // Dividing avoids the overflow that stride * height could bring. An Rgb8 image 3 wide has a
  // stride of 9, so 20 bytes hold 20 / 9 = 2 whole rows and a height of 3 is refused. Surplus
  // bytes are ignored.
  if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX || data.size() / stride < height) {
    return std::unexpected(DatError(DatError::Other{"image data shorter than its size"}));
  }
  // Everything the jump back from an error must not skip is made before it.
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(data.data() + y * stride);
  Bytes out;
  // Only a starting guess of half the raw size; the sink grows the buffer when the file is larger.
  out.reserve(stride * height / 2 + 1024);
  PngSink sink{&out};
  char why[256] = "unknown error";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, why, png_error_to_message, png_ignore_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(DatError(DatError::Other{"encoding PNG: out of memory"}));
  }
  // Later libpng errors resume here with a nonzero value, so this must precede the calls below.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(DatError(DatError::Other{fmt::format("encoding PNG: {}", why)}));
  }
  png_set_write_fn(png, &sink, png_sink_write, png_sink_flush);
  png_set_compression_level(png, compression.level);
  png_set_compression_strategy(png, compression.strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, compression.filters);
  png_set_IHDR(png, info, width, height, depth, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (depth == 16) {
    png_set_gAMA_fixed(png, info, PNG_GAMMA_LINEAR);
    // White point, red, green and blue as x, y pairs in units of 1/100000: 31270 is 0.3127.
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
  } else {
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  }
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first. The swap is set after png_write_info and before the
  // rows are written.
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes with_png_text(Bytes png, std::string_view keyword, std::string_view text) {
  // The signature (8 bytes) and the header chunk (4 + 4 + 13 + 4 bytes) come first.
  constexpr std::size_t after_header = 8 + 4 + 4 + 13 + 4;
  if (png.size() < after_header) return png;
  Bytes chunk;
  // Counts the keyword, its zero separator and the text, but not the type: "Title" with "abc"
  // gives 5 + 1 + 3 = 9, stored big-endian as 00 00 00 09.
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
  // Goes directly behind the header, so with repeated calls the latest text comes first.
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(after_header), chunk.begin(), chunk.end());
  return png;
}


}  // namespace kestrine_cli
