// Textures: JSON through the record's field list (the payload as hex), and export to PNG,
// with the palette of a palettised texture fetched from the same sources.
#include <png.h>

#include <fmt/format.h>

#include "json.hpp"
#include "kestrine_dat/file_type/texture.hpp"
#include "texture_pixels.hpp"

namespace kestrine_cli {
namespace {

using kestrine_dat::Palette;
using kestrine_dat::Texture;


Result<void> write_png_rgba(const std::filesystem::path& out, std::uint32_t width, std::uint32_t height,
                            const Bytes& rgba) {
  if (width == 0 || height == 0) {
    return std::unexpected(DatError(DatError::Other{"an image without pixels cannot be written as PNG"}));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, out.c_str(), 0, rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(DatError(DatError::Other{fmt::format("writing PNG {}: {}", out.string(), why)}));
  }
  return {};
}

Result<std::string> export_png(const ExportContext& ctx, std::span<const std::uint8_t> bytes,
                               const std::filesystem::path& out) {
  auto image = decode_texture(ctx.sources, ctx.ns, ctx.id, bytes);
  if (!image) return std::unexpected(std::move(image.error()));
  if (auto r = write_png_rgba(out, image->width, image->height, image->rgba); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return fmt::format("{}: PNG {}x{} RGBA from {}", out.string(), image->width, image->height, image->format);
}

}  // namespace

Result<Rgba8Image> decode_texture(const kestrine_dat::ResourceSource& sources, const std::string& ns, std::uint32_t id,
                                  std::span<const std::uint8_t> bytes) {
  auto texture = Texture::unpack(bytes);
  if (!texture) return std::unexpected(DatError(std::move(texture.error())));
  const kestrine_dat::PaletteProvider palettes = [&](std::uint32_t palette_id) -> Result<Palette> {
    auto file = sources.get_file_by_key(kestrine_dat::ResourceKey{ns, palette_id});
    if (!file) return std::unexpected(std::move(file.error()));
    auto palette = Palette::unpack(*file);
    if (!palette) return std::unexpected(DatError(std::move(palette.error())));
    return std::move(*palette);
  };
  auto rgba = texture->to_rgba8(palettes);
  if (!rgba) {
    return std::unexpected(DatError(DatError::Other{fmt::format("texture 0x{:08X}: {}", id, rgba.error().to_string())}));
  }
  return Rgba8Image{static_cast<std::uint32_t>(texture->width), static_cast<std::uint32_t>(texture->height),
                    std::move(*rgba), kestrine_dat::to_string(texture->format())};
}

namespace {

KESTRINE_REGISTER(register_exporter(Exporter{"png", portal_prefix(0x06), export_png}));

}  // namespace
}  // namespace kestrine_cli
