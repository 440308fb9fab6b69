// Textures: JSON through the record's field list (the payload as hex), and export to PNG,
// with the palette of a palettised texture fetched from the same sources.
#include <png.h>

#include <fmt/format.h>

#include "json.hpp"
#include "kestrine_dat/file_type/texture.hpp"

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
  auto texture = Texture::unpack(bytes);
  if (!texture) return std::unexpected(std::move(texture.error()));
  const kestrine_dat::PaletteProvider palettes = [&](std::uint32_t id) -> Result<Palette> {
    auto file = ctx.sources.get_file_by_key(kestrine_dat::ResourceKey{ctx.ns, id});
    if (!file) return std::unexpected(std::move(file.error()));
    auto palette = Palette::unpack(*file);
    if (!palette) return std::unexpected(DatError(std::move(palette.error())));
    return std::move(*palette);
  };
  auto rgba = texture->to_rgba8(palettes);
  if (!rgba) {
    return std::unexpected(
        DatError(DatError::Other{fmt::format("texture 0x{:08X}: {}", ctx.id, rgba.error().to_string())}));
  }
  const auto width = static_cast<std::uint32_t>(texture->width);
  const auto height = static_cast<std::uint32_t>(texture->height);
  if (auto r = write_png_rgba(out, width, height, *rgba); !r) return std::unexpected(std::move(r.error()));
  return fmt::format("{}: PNG {}x{} RGBA from {}", out.string(), width, height,
                     kestrine_dat::to_string(texture->format()));
}

KESTRINE_REGISTER(register_exporter(Exporter{"png", portal_prefix(0x06), export_png}));

}  // namespace
}  // namespace kestrine_cli
