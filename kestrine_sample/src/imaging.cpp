// The sample world's images: two palettes and a palette set, one texture per supported pixel
// format (the block-compressed ones with the library's encoder), a surface texture listing them, an
// image surface and a solid one, and a glyph table.
#include <cmath>
#include <cstring>

#include "kestrine_dat/file_type/font.hpp"
#include "kestrine_dat/file_type/palette.hpp"
#include "kestrine_dat/file_type/palette_set.hpp"
#include "kestrine_dat/file_type/surface.hpp"
#include "kestrine_dat/file_type/surface_texture.hpp"
#include "kestrine_dat/file_type/texture.hpp"
#include "kestrine_dat/derived/texture_encode.hpp"
#include "parts.hpp"

namespace kestrine_sample {
namespace {

using namespace kestrine_dat;
namespace bin = kestrine_common::bin;

constexpr std::uint32_t kPalette = 0x04000001;      // 256 colours, for the P8 texture
constexpr std::uint32_t kWidePalette = 0x04000002;  // 1024 colours, for the Index16 texture
constexpr std::uint32_t kPaletteSet = 0x0F000001;
// The ten textures take consecutive ids from here, up to 0x0600000A.
constexpr std::uint32_t kFirstTexture = 0x06000001;
constexpr std::uint32_t kSurfaceTexture = 0x05000001;
// The geometry names this surface and the next by their literal ids, so changing either means
// changing it there too.
constexpr std::uint32_t kImageSurface = 0x08000001;
constexpr std::uint32_t kSolidSurface = 0x08000002;
constexpr std::uint32_t kFont = 0x40000001;
// `picture` has the centre 31.5 and the radius 32 written out, so a new size needs those changed
// as well.
constexpr int kSize = 64;  // every texture is 64 x 64

// 0xAARRGGBB of a hue around the colour wheel (h in [0, 1)).
std::uint32_t hue(double h, std::uint32_t alpha = 255) {
  auto channel = [&](double offset) {
    // The cosine is scaled to 0..1, so the rounded result fits a byte. For h = 0 red gives 255,
    // while green and blue, a third of a turn away, give 0.25 * 255, rounded to 64.
    const double v = 0.5 + 0.5 * std::cos(2 * M_PI * (h - offset));
    return static_cast<std::uint32_t>(std::lround(v * 255));
  };
  return alpha << 24 | channel(0) << 16 | channel(1.0 / 3) << 8 | channel(2.0 / 3);
}

// The picture every texture shows: a colour wheel on a checker, fading out at the rim.
// Returned as RGBA bytes.
Bytes picture() {
  Bytes rgba(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // The centre lies between pixels 31 and 32, and r is 1 at a distance of 32 pixels; in the
      // corners it reaches about 1.39.
      const double dx = x - 31.5, dy = y - 31.5, r = std::sqrt(dx * dx + dy * dy) / 32;
      std::uint32_t c = ((x / 8 + y / 8) % 2) ? 0xFF303040 : 0xFF505060;
      // The angle is mapped from -pi..pi to 0..1. Both ends give the same colour because the
      // cosine repeats, so the wheel has no seam.
      if (r < 1) c = hue(std::atan2(dy, dx) / (2 * M_PI) + 0.5);
      // Opaque up to r = 0.8, then falling evenly to 0 at r = 1.2, with about half left at r = 1.
      // The `max` holds the corners at 0, where the formula turns negative and could not be
      // converted to a byte.
      const auto alpha = static_cast<std::uint8_t>(r < 0.8 ? 255 : std::max(0.0, (1.2 - r) / 0.4 * 255));
      std::uint8_t* p = &rgba[(y * kSize + x) * 4];
      p[0] = static_cast<std::uint8_t>(c >> 16);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c);
      p[3] = alpha;
    }
  }
  return rgba;
}

// The picture in the layout of each format.
Bytes payload(const Bytes& rgba, SurfacePixelFormat format) {
  Bytes out;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const std::uint8_t r = rgba[i], g = rgba[i + 1], b = rgba[i + 2], a = rgba[i + 3];
    // The weights add up to 256, so the shift divides by their sum and white stays 255.
    const auto grey = static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
    const std::size_t x = (i / 4) % kSize, y = (i / 4) / kSize;
    switch (format) {
      // Blue comes first here, as in the low byte of a little-endian 0xRRGGBB value; the landscape
      // format below puts red first.
      case SurfacePixelFormat::R8G8B8: out.insert(out.end(), {b, g, r}); break;
      case SurfacePixelFormat::A8R8G8B8: out.insert(out.end(), {b, g, r, a}); break;
      case SurfacePixelFormat::CustomLscapeR8G8B8: out.insert(out.end(), {r, g, b}); break;
      case SurfacePixelFormat::A8:
      case SurfacePixelFormat::CustomLscapeAlpha: out.push_back(grey); break;
      // The indexed formats ignore the picture and draw diagonal bands. The largest index is (63 +
      // 63) * 2 = 252, within the 256 colours of the palette.
      case SurfacePixelFormat::P8: out.push_back(static_cast<std::uint8_t>((x + y) * 2)); break;
      case SurfacePixelFormat::Index16: {
        // Wraps to stay within the 1024 colours: at x = 63, y = 63 the sum 1071 becomes 47. The
        // low byte is stored first.
        const auto index = static_cast<std::uint16_t>((x * 16 + y) % 1024);
        out.insert(out.end(), {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)});
        break;
      }
      default: {
        // Block-compressed: the library's encoder, as textures are built from images.
        auto dxt = encode_texture_pixels(kSize, kSize, rgba, format);
        // Returns during the first pixel, as the encoder takes the whole picture at once. If it
        // fails, the payload is empty.
        return dxt ? std::move(*dxt) : Bytes{};
      }
    }
  }
  return out;
}

}  // namespace

Result<void> add_imaging(SampleWorld& w) {
  // Takes the packing result as it is, so each caller can pass `packed(...)` straight in and a
  // packing error comes back through the same check.
  auto put = [&](std::uint32_t id, Result<Bytes> bytes) -> Result<void> {
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    w.portal[id] = SampleFile{std::move(*bytes), false};
    return {};
  };

  Palette palette{kPalette, {}};
  for (int i = 0; i < 256; ++i) palette.colors.push_back(hue(i / 256.0));
  Palette wide{kWidePalette, {}};
  // Alpha climbs from 128 to 255 and starts over every 128 colours, so the entries differ in
  // opacity as well as hue.
  for (int i = 0; i < 1024; ++i) wide.colors.push_back(hue(i / 1024.0, static_cast<std::uint32_t>(128 + i % 128)));
  if (auto r = put(kPalette, packed(palette)); !r) return r;
  if (auto r = put(kWidePalette, packed(wide)); !r) return r;
  if (auto r = put(kPaletteSet, packed(PaletteSet{kPaletteSet, 2, {kPalette, kWidePalette}})); !r) return r;

  const Bytes rgba = picture();
  // The order fixes the ids: P8 becomes 0x06000001 and R8G8B8 0x06000002, the two that the
  // interface state names as images.
  const SurfacePixelFormat formats[] = {
      SurfacePixelFormat::P8,     SurfacePixelFormat::R8G8B8,  SurfacePixelFormat::A8R8G8B8,
      SurfacePixelFormat::A8,     SurfacePixelFormat::Index16, SurfacePixelFormat::CustomLscapeR8G8B8,
      SurfacePixelFormat::CustomLscapeAlpha, SurfacePixelFormat::Dxt1, SurfacePixelFormat::Dxt3,
      SurfacePixelFormat::Dxt5};
  SurfaceTexture listing{kSurfaceTexture, 0, 0, {}};
  std::uint32_t id = kFirstTexture;
  for (const auto format : formats) {
    Texture t;
    t.id = id;
    t.width = t.height = kSize;
    t.format_raw = static_cast<std::uint32_t>(format);
    t.source_data = payload(rgba, format);
    t.length = static_cast<std::int32_t>(t.source_data.size());
    // Only the two indexed formats need a palette, each one large enough for the indices `payload`
    // produces.
    if (format == SurfacePixelFormat::P8) t.default_palette_id = kPalette;
    if (format == SurfacePixelFormat::Index16) t.default_palette_id = kWidePalette;
    if (auto r = put(id, packed(t)); !r) return r;
    // The id moves on only here, after the texture has been stored and listed under it.
    listing.textures.push_back(id++);
  }
  if (auto r = put(kSurfaceTexture, packed(listing)); !r) return r;

  Surface image;
  image.surface_type = surface_type::Base1Image;
  image.texture_refs = TextureRefs{kSurfaceTexture, kPalette};
  image.luminosity = 0.25f;
  image.diffuse = 0.75f;
  Surface solid;
  // A solid surface carries a colour value in place of the texture references that the image
  // surface has.
  solid.surface_type = surface_type::Base1Solid | surface_type::Translucent;
  solid.color_value = 0xFF8B6442;
  solid.translucency = 0.5f;
  solid.diffuse = 1.0f;
  if (auto r = put(kImageSurface, packed(image)); !r) return r;
  if (auto r = put(kSolidSurface, packed(solid)); !r) return r;

  // Printable ASCII in a 16-column grid of 8 x 16 cells.
  Bytes glyphs;
  for (std::uint16_t c = 0x20; c < 0x7F; ++c) {
    const std::uint16_t cell = c - 0x20;
    // For 'A' (0x41) the cell is 33, which gives column 1 and row 2, so x = 8 and y = 32. The
    // casts are required because braces refuse a narrowing from int.
    FontCharDesc g{c, static_cast<std::uint16_t>(cell % 16 * 8), static_cast<std::uint16_t>(cell / 16 * 16),
                   static_cast<std::uint8_t>(c == 0x20 ? 3 : 7), 16, 0, 1, 0};
    auto b = packed(g);
    if (!b) return std::unexpected(std::move(b.error()));
    // The glyph file is just the 95 packed records end to end, with no id or count in front.
    glyphs.insert(glyphs.end(), b->begin(), b->end());
  }
  return put(kFont, std::move(glyphs));
}

}  // namespace kestrine_sample
