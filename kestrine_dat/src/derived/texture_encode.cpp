/*
 * Turns RGBA images into texture pixel data and into whole Texture records. build_texture checks
 * the size, has encode_texture_pixels produce the payload, then fills a new record around it,
 * borrowing a few fields from an existing texture. encode_texture_pixels refuses unsupported
 * formats and buffers of the wrong size before it picks an encoder, and the encoders rely on those
 * checks. Uncompressed formats are reordered in place there, P8 goes through a palette search and
 * the DXT formats through stb_dxt.
 */
#include "kestrine_dat/derived/texture_encode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace kestrine_dat {

namespace {

DatError refused(std::string text) { return DatError(DatError::Other{std::move(text)}); }

// Block-compressed payload; DXT3 puts explicit 4-bit alpha before each colour block.
Bytes dxt_encode(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                 SurfacePixelFormat format) {
  Bytes out;
  // Rounded up so that a partial block at the edge still gets encoded: a width of 5 gives bw = 2.
  const std::uint32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
  const bool dxt5 = format == SurfacePixelFormat::Dxt5;
  out.reserve(std::size_t{bw} * bh * (format == SurfacePixelFormat::Dxt1 ? 8 : 16));
  for (std::uint32_t by = 0; by < bh; ++by) {
    for (std::uint32_t bx = 0; bx < bw; ++bx) {
      std::uint8_t block[64];
      for (std::uint32_t py = 0; py < 4; ++py) {
        // Blocks that hang over the edge repeat the last row and column: at width 5 the second
        // block reads x = 4 four times. Both sizes must be non-zero, or the subtraction would
        // wrap.
        const std::uint32_t y = std::min(by * 4 + py, height - 1);
        for (std::uint32_t px = 0; px < 4; ++px) {
          const std::uint32_t x = std::min(bx * 4 + px, width - 1);
          std::memcpy(block + (py * 4 + px) * 4, &rgba[(std::size_t{y} * width + x) * 4], 4);
        }
      }
      if (format == SurfacePixelFormat::Dxt3) {
        for (int p = 0; p < 16; p += 2) {
          // Two alphas share a byte, the earlier pixel in the low half, and each keeps only its
          // top four bits: 0xFF then 0x80 gives 0x8F.
          out.push_back(static_cast<std::uint8_t>((block[p * 4 + 3] >> 4) | (block[p * 4 + 7] & 0xF0)));
        }
      }
      std::uint8_t encoded[16];
      // With the alpha flag at 0, stb writes just the 8 colour bytes, so Dxt1 stores no alpha
      // block and Dxt3 relies on the nibbles pushed above. With 1 it writes 16 bytes, alpha first.
      stb_compress_dxt_block(encoded, block, dxt5 ? 1 : 0, STB_DXT_HIGHQUAL);
      out.insert(out.end(), encoded, encoded + (dxt5 ? 16 : 8));
    }
  }
  return out;
}

// Each pixel's index in the palette: its own colour where the palette holds it (the first
// such index), else the nearest by squared distance over the four channels.
Bytes palette_encode(std::span<const std::uint8_t> rgba, const Palette& palette) {
  std::unordered_map<std::uint32_t, std::uint8_t> exact;
  // An index is one byte, so palette entries past the first 256 can't be used.
  const std::size_t colours = std::min<std::size_t>(palette.colors.size(), 256);
  // Runs backwards so that the lowest index is written last and wins: equal colours at 3 and 7 map
  // to 3.
  for (std::size_t i = colours; i-- > 0;) exact[palette.colors[i]] = static_cast<std::uint8_t>(i);
  auto argb = [](const std::uint8_t* p) {
    // Packs R, G, B, A bytes the way the palette's colours are compared, as 0xAARRGGBB: 1, 2, 3,
    // 255 becomes 0xFF010203.
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  };
  Bytes out(rgba.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t c = argb(&rgba[i * 4]);
    if (auto it = exact.find(c); it != exact.end()) {
      out[i] = it->second;
      continue;
    }
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t k = 0; k < colours; ++k) {
      std::uint64_t d = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((c >> shift) & 0xFF), b = static_cast<int>((palette.colors[k] >> shift) & 0xFF);
        d += static_cast<std::uint64_t>((a - b) * (a - b));
      }
      // The strict comparison keeps the lowest index when two entries are equally near.
      if (d < best) {
        best = d;
        out[i] = static_cast<std::uint8_t>(k);
      }
    }
    // Remembers the search result, so that later pixels of this colour skip the scan of the
    // palette.
    exact[c] = out[i];
  }
  return out;
}

}  // namespace

bool can_encode(SurfacePixelFormat format) {
  switch (format) {
    case SurfacePixelFormat::A8R8G8B8:
    case SurfacePixelFormat::R8G8B8:
    case SurfacePixelFormat::P8:
    case SurfacePixelFormat::Dxt1:
    case SurfacePixelFormat::Dxt3:
    case SurfacePixelFormat::Dxt5: return true;
    default: return false;
  }
}

Result<Bytes> encode_texture_pixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                                    SurfacePixelFormat format, const Palette* palette) {
  if (!can_encode(format)) {
    return std::unexpected(refused(fmt::format("textures are not built in {}; the formats are A8R8G8B8, R8G8B8, "
                                               "P8, DXT1, DXT3 and DXT5",
                                               to_string(format))));
  }
  // The product is taken in 64 bits; in 32 bits 65536 x 65536 would wrap to 0.
  if (width == 0 || height == 0 || rgba.size() != std::uint64_t{width} * height * 4) {
    return std::unexpected(
        refused(fmt::format("{} bytes are no {}x{} RGBA image", rgba.size(), width, height)));
  }
  Bytes out;
  switch (format) {
    case SurfacePixelFormat::A8R8G8B8:
    case SurfacePixelFormat::R8G8B8: {
      const bool alpha = format == SurfacePixelFormat::A8R8G8B8;
      out.reserve(rgba.size() / 4 * (alpha ? 4 : 3));
      for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // Stored order is blue, green, red, then alpha if the format has it: the pixel 1, 2, 3, 4
        // becomes 3, 2, 1, 4.
        out.insert(out.end(), {rgba[i + 2], rgba[i + 1], rgba[i]});
        if (alpha) out.push_back(rgba[i + 3]);
      }
      return out;
    }
    case SurfacePixelFormat::P8:
      if (palette == nullptr || palette->colors.empty()) {
        return std::unexpected(refused("a P8 texture is built with a palette; none was given"));
      }
      return palette_encode(rgba, *palette);
    // can_encode has already turned away everything else, so only Dxt1, Dxt3 and Dxt5 get here.
    default: return dxt_encode(width, height, rgba, format);
  }
}

Result<Texture> build_texture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                              SurfacePixelFormat format, const Texture& like, const Palette* palette) {
  // The record holds its sizes as signed 32-bit values, so larger ones are refused before the
  // casts below.
  if (width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(refused(fmt::format("a {}x{} image is too large for a texture", width, height)));
  }
  auto pixels = encode_texture_pixels(width, height, rgba, format, palette);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  Texture t;
  t.id = like.id;
  t._unknown = like._unknown;
  t.width = static_cast<std::int32_t>(width);
  t.height = static_cast<std::int32_t>(height);
  t.format_raw = static_cast<std::uint32_t>(format);
  t.source_data = std::move(*pixels);
  t.length = static_cast<std::int32_t>(t.source_data.size());
  if (format == SurfacePixelFormat::P8) t.default_palette_id = palette != nullptr ? palette->id : like.default_palette_id;
  return t;
}

}  // namespace kestrine_dat
