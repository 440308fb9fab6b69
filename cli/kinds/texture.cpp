// Textures: JSON through the record's field list (the payload as hex), and export to PNG,
// with the palette of a palettised texture fetched from the same sources (see
// kestrine_dat/texture_decode.hpp).
#include <png.h>

#include <fmt/format.h>

#include "json.hpp"
#include "kestrine_dat/texture_decode.hpp"

namespace kestrine_cli {
namespace {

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
  auto image = kestrine_dat::decode_texture(bytes, ctx.sources, ctx.ns, ctx.id);
  if (!image) return std::unexpected(std::move(image.error()));
  if (auto r = write_png_rgba(out, image->width, image->height, image->rgba); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return fmt::format("{}: PNG {}x{} RGBA from {}", out.string(), image->width, image->height,
                     kestrine_dat::to_string(image->format));
}

KESTRINE_REGISTER(register_exporter(Exporter{"png", of_kinds({"texture"}), export_png, "texture"}));

}  // namespace
}  // namespace kestrine_cli
